#!/usr/bin/env bash
# Peak memory (maximum resident set size) of orvane-render over folders of 60 and 300 input
# frames at 1280 x 720, and over frames 0-59 of the 300: with frames read as the effect asks for
# them, the peak follows the trail, not the clip. Then the up-front memory check's estimate
# against the peaks of runs of a few sizes and trails (with "big", one of about 6.5 GB too).
#
#   bench/tool_memory.sh [orvane-render] [scratch folder] [big]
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

# The up-front memory check's estimate against what runs of the generated clip hold. The
# estimate is the check's own figure, read from its refusal under a tight address-space limit
# (which also says what address space is left, so what the process held at the check). The peaks:
# resident set (/usr/bin/time), and address space (VmPeak) less what was held at the check.
tight_kib=1000000
against() {  # label, then the tool's arguments
  local label=$1
  shift
  rm -rf "$dir/out"
  local refusal estimate left held
  refusal=$(bash -c 'ulimit -v "$1"; shift; exec "$@"' _ "$tight_kib" "$tool" "$@" -o "$dir/tight" 2>&1 || true)
  estimate=$(grep -o 'hold about [0-9]* MiB' <<< "$refusal" | grep -o '[0-9]*')
  left=$(grep -o '[0-9]* MiB$' <<< "$refusal" | grep -o '[0-9]*')
  held=$((tight_kib / 1024 - left))
  /usr/bin/time -f '%M' -o "$dir/time.txt" "$tool" "$@" -o "$dir/out" > "$dir/run.txt" &
  local waiter=$! vm=0 v pid
  sleep 0.2
  pid=$(pgrep -P "$waiter" | head -1)
  while kill -0 "$pid" 2> /dev/null; do
    v=$(awk '/^VmPeak:/ {print $2}' "/proc/$pid/status" 2> /dev/null || true)
    if [ -n "$v" ]; then vm=$v; fi
    sleep 0.05
  done
  wait "$waiter"
  printf '%-34s estimate %5d MiB, peak RSS %5d MiB, peak address space over the check %5d MiB\n' \
    "$label" "$estimate" "$(($(cat "$dir/time.txt") / 1024))" "$((vm / 1024 - held))"
}

against "1280x720, Trail Frames 2, 20" --size 1280x720 -f 0-19
against "1280x720, Trail Frames 40, 60" --size 1280x720 --set "Trail Frames=40" -f 0-59
against "1920x1080, Trail Frames 10, 30" --size 1920x1080 --set "Trail Frames=10" -f 0-29
against "1920x1080, Trail Frames 10, 30, Pr" --host premiere --size 1920x1080 --set "Trail Frames=10" -f 0-29
against "1920x1080, Trail Frames 40, 60" --size 1920x1080 --set "Trail Frames=40" -f 0-59
against "3840x2160, Trail Frames 10, 20" --size 3840x2160 --set "Trail Frames=10" -f 0-19
# About 6.5 GB: only with "big" as the third argument.
if [ "${3:-}" = big ]; then
  against "1920x1080, Trail Frames 100, 120" --size 1920x1080 --set "Trail Frames=100" -f 0-119
fi
