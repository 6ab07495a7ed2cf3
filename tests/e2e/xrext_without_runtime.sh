#!/usr/bin/env bash
# With no OpenXR runtime, --xrext reports the failed query and exits 1; LUMETRA_LOG=none
# silences it. Extra arguments are ignored.
set -u
lumetra=$1
fail() { echo "FAIL: $*"; exit 1; }

err=$("$lumetra" --xrext extra args 2>&1 >/dev/null); code=$?
[ "$code" -eq 1 ] || fail "exit code $code, expected 1"
grep -qE '^\[[0-9:.]{12}\] ERROR  xrext: enumerate failed$' <<<"$err" || fail "missing log line in: $err"

# The loader prints its own complaints; none of our lines may appear.
err=$(LUMETRA_LOG=none "$lumetra" --xrext 2>&1 >/dev/null); code=$?
[ "$code" -eq 1 ] || fail "exit code $code with LUMETRA_LOG=none"
if grep -E '^\[[0-9:.]{12}\] ' <<<"$err"; then fail "LUMETRA_LOG=none still printed our lines"; fi
echo "xrext without runtime: ok"
