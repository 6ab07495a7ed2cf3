#!/usr/bin/env bash
# `lumetra --probe` on an smb:// URL: opens the clip on a real smbd through the read-ahead
# ring and samples its pictures; a missing file fails with the stream message and exit 1.
# Run inside a private network namespace (tests/fixtures/netns-run.sh).
set -u
lumetra=$1 media_cache=$2
fixtures=$(cd "$(dirname "$0")/../fixtures" && pwd)
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d /tmp/lumetra-smb-probe-XXXXXX)
trap '"$fixtures/smbd.sh" stop "$work/server"; rm -rf "$work"' EXIT
mkdir -p "$work/share"
"$fixtures/make_media.sh" "$media_cache" h264_aac.mp4 || fail "could not make the clip"
ln "$media_cache/h264_aac.mp4" "$work/share/clip.mp4" 2>/dev/null ||
  cp "$media_cache/h264_aac.mp4" "$work/share/clip.mp4"
"$fixtures/smbd.sh" start "$work/server" lumetra "$work/share" || fail "smbd did not start"

url=smb://127.0.0.1/lumetra/clip.mp4
err=$("$lumetra" --probe "$url" 2>&1 >/dev/null); code=$?
[ "$code" -eq 0 ] || fail "exit code $code for $url: $err"
line() { grep -qE "^\[[0-9:.]{12}\] $1\$" <<<"$err" || fail "missing line '$1' in: $err"; }
line "INFO   probe: opened $url  320x180  3\.0s"
line "INFO   probe: frame 5  320x180 .*"
line "INFO   probe: done \(5 frames sampled\)"

missing=smb://127.0.0.1/lumetra/missing.mp4
err=$("$lumetra" --probe "$missing" 2>&1 >/dev/null); code=$?
[ "$code" -eq 1 ] || fail "exit code $code for a missing file, expected 1"
line "ERROR  MediaEngine: cannot open SMB stream $missing"
echo "smb probe: ok"
