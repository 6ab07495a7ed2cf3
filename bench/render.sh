#!/usr/bin/env bash
# Main-loop frame rate of the player on the test headset without pacing (rate 0), for no
# video, a 1080p and a 4K video (H.264, 30 fps, software decoding), at the headset's
# default 1024x1024 eyes. Run by hand after a build:
#
#   bench/render.sh [BUILD_DIR]        (default: build)
#
# The rate is taken from the headset's log: the predicted display times of rate 0 follow
# the wall clock, so frames / (last - first display time) is the loop's rate. The PERF
# lines of the player itself are printed too (decode rate against the stream's rate).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
frames=${FRAMES:-600}
work=$(mktemp -d /tmp/lumetra-render-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

make_video() {  # NAME SIZE
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=s=$2:r=30:d=30" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 "$work/$1"
}
make_video video1080.mp4 1920x1080
make_video video4k.mp4 3840x2160

run() {  # LABEL [FILE]
  local label=$1; shift
  printf 'rate 0\nframes %d\n' "$frames" >"$work/bench.script"
  LUMETRA_LOG=info tools/test-headset/run --build "$build" --script "$work/bench.script" \
    --log "$work/headset.log" -- "$build/src/lumetra" "$@" >"$work/player.log" 2>&1
  awk -v label="$label" '$2 == "frame-wait" {
      split($3, t, "="); if (!first) first = t[2]; last = t[2]; n++ }
    END { printf "%-10s %5d frames  %6.1f frames/s\n", label, n, (n - 1) / ((last - first) / 1e9) }' \
    "$work/headset.log"
  grep -o 'PERF: .*' "$work/player.log" | tail -2 | sed 's/^/           /' || true
}

echo "player main loop on the test headset, rate 0, $frames frames"
run "no video"
run "1080p" "$work/video1080.mp4"
run "4K" "$work/video4k.mp4"
