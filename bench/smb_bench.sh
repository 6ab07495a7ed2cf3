#!/usr/bin/env bash
# SMB streaming figures against a loopback smbd in a private network namespace (as root):
#   - sustained throughput through the read-ahead ring for a large file, against
#     `smbclient //127.0.0.1/SHARE -N -c 'get FILE /dev/null'` on the same file, alternating
#     runs; the goal is at least 0.8 of smbclient's rate;
#   - time from MediaEngine::open to the first decoded picture, from the share and locally.
#
#   bench/smb_bench.sh BUILD_DIR     environment: SIZE_MB (default 1024), RUNS (default 5)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
size_mb=${SIZE_MB:-1024} runs=${RUNS:-5}

if [ "${SMB_BENCH_IN_NETNS:-}" != 1 ]; then
  SMB_BENCH_IN_NETNS=1 exec "$root/tests/fixtures/netns-run.sh" "$0" "$@"
fi

stream=$build/bench/smb_stream
work=$(mktemp -d /tmp/lumetra-smb-bench-XXXXXX)
trap '"$root/tests/fixtures/smbd.sh" stop "$work/server"; rm -rf "$work"' EXIT
mkdir -p "$work/share"
head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/share/large.bin"
cache=$build/test-media
"$root/tests/fixtures/make_media.sh" "$cache" h264_aac.mp4 bench_4k_h264.mp4
for clip in h264_aac.mp4 bench_4k_h264.mp4; do
  ln "$cache/$clip" "$work/share/$clip" 2>/dev/null || cp "$cache/$clip" "$work/share/$clip"
done
"$root/tests/fixtures/smbd.sh" start "$work/server" bench "$work/share"
bytes=$(stat -c %s "$work/share/large.bin")
cat "$work/share/large.bin" >/dev/null  # both readers start from the page cache

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }

echo "== throughput, ${size_mb} MiB file, $runs runs each (wall time from connect to last byte)"
: >"$work/smbclient" >"$work/ring"
for ((i = 0; i < runs; i++)); do
  start=$(now)
  smbclient //127.0.0.1/bench -N -s "$work/server/smb.conf" -c 'get large.bin /dev/null' >/dev/null 2>&1
  awk -v b="$bytes" -v s="$start" -v e="$(now)" 'BEGIN { printf "%.1f\n", b / (e - s) / 1e6 }' >>"$work/smbclient"
  LUMETRA_LOG=warn "$stream" throughput smb://127.0.0.1/bench/large.bin | awk '{ print $5 }' >>"$work/ring"
done
client=$(median <"$work/smbclient") ring=$(median <"$work/ring")
echo "smbclient get:      $(tr '\n' ' ' <"$work/smbclient")MB/s  median $client"
echo "read-ahead ring:    $(tr '\n' ' ' <"$work/ring")MB/s  median $ring"
awk -v r="$ring" -v c="$client" 'BEGIN { printf "ratio ring/smbclient: %.2f (goal >= 0.80)\n", r / c }'

echo "== time from open to the first decoded picture, median of $runs"
for clip in h264_aac.mp4 bench_4k_h264.mp4; do
  for source in "$work/share/$clip" "smb://127.0.0.1/bench/$clip"; do
    for ((i = 0; i < runs; i++)); do
      LUMETRA_LOG=error LUMETRA_FORCE_SW=1 "$stream" first-frame "$source" 2>/dev/null | awk '{ print $1 }'
    done | median | xargs printf "%-22s %-8s %s ms\n" "$clip" "$([[ $source == smb://* ]] && echo smb || echo local)"
  done
done
