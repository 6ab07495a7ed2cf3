#!/bin/bash
# The player's main-loop rate on the test headset with no pacing, for no video, a 1080p and
# a 4K clip. The frame rate comes from the headset's log (display times of the frames after
# the first 30, which include start-up); the decode rate from the player's "PERF:" lines.
#
#   bench/render/player_fps.sh BUILD_DIR [FRAMES]
set -euo pipefail

build=$(realpath "${1:?usage: player_fps.sh BUILD_DIR [FRAMES]}")
frames=${2:-600}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/lumetra-player-fps.XXXXXX)
trap 'rm -rf "$work"' EXIT

make_clip() {  # name size
    ffmpeg -loglevel error -f lavfi -i "testsrc2=size=$2:rate=30:duration=60" \
        -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$work/$1.mp4"
}
make_clip hd 1920x1080
make_clip uhd 3840x2160

run_case() {  # label [media]
    local log="$work/headset.log"
    LUMETRA_LOG=info "$root/tools/test-headset/run" --build "$build" --rate 0 \
        --frames "$frames" --log "$log" -- "$build/src/lumetra" "${@:2}" >"$work/out" 2>&1
    local fps decode
    fps=$(awk '$2 == "frame-wait" && $1 > 30 { split($3, t, "="); if (!first) first = t[2];
                                               last = t[2]; n++ }
               END { if (n > 1) printf "%.1f", (n - 1) / ((last - first) / 1e9); else print "-" }' \
          "$log")
    decode=$(awk '/PERF:/ { if (++n > 1) { d += $8; m++ } }
                  END { if (m) printf "%.1f", d / m; else print "-" }' "$work/out")
    printf "%-10s render %6s fps   decode %6s fps\n" "$1" "$fps" "$decode"
}
run_case "no video"
run_case "1080p" "$work/hd.mp4"
run_case "4K" "$work/uhd.mp4"
