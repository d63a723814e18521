#!/usr/bin/env bash
# Peak memory (maximum resident set size) of orvane-render over folders of 60 and 300 input
# frames at 1280 x 720, and over frames 0-59 of the 300: with frames read as the effect asks for
# them, the peak follows the trail, not the clip.
#
#   bench/tool_memory.sh [orvane-render] [scratch folder]
set -euo pipefail
tool=${1:-build/release/tools/orvane-render/orvane-render}
dir=${2:-build/bench-tool-memory}
mkdir -p "$dir"

# The input: the generated clip, rendered once into PNG frames.
if [ ! -f "$dir/in300/frame_0299.png" ]; then
  rm -rf "$dir/in300" "$dir/in60"
  "$tool" --size 1280x720 -f 0-299 -o "$dir/in300" > /dev/null
  rm -f "$dir/in300/effect-debugger.log"
  mkdir -p "$dir/in60"
  for i in $(seq 0 59); do ln -sf "../in300/$(printf 'frame_%04d.png' "$i")" "$dir/in60/"; done
fi

peak() {  # label, then the tool's arguments
  local label=$1
  shift
  rm -rf "$dir/out"
  /usr/bin/time -f '%M %e' -o "$dir/time.txt" "$tool" "$@" -o "$dir/out" > "$dir/run.txt"
  read -r kib seconds < "$dir/time.txt"
  printf '%-20s peak %5d MiB, %6.1f s; %s\n' "$label" "$((kib / 1024))" "$seconds" "$(tail -1 "$dir/run.txt")"
}

peak "60 input frames" -i "$dir/in60"
peak "300 input frames" -i "$dir/in300"
peak "frames 0-59 of 300" -i "$dir/in300" -f 0-59
