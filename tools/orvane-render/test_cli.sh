#!/usr/bin/env bash
# orvane-render as a user runs it: renders, inputs and outputs in both formats, and the refusals
# of bad input (a message and exit code 1). Usage: test_cli.sh <orvane-render> <scratch folder>
set -uo pipefail
tool=$1
dir=$2
rm -rf "$dir" && mkdir -p "$dir"
failures=0

# Runs the tool; expects exit code $1 and output matching $2.
expect() {
  local code=$1 pattern=$2
  shift 2
  local out
  out=$("$tool" "$@" 2>&1)
  local got=$?
  if [ "$got" -ne "$code" ] || ! grep -qE -- "$pattern" <<<"$out"; then
    echo "FAILED: orvane-render $* -> exit $got (wanted $code), output:"
    echo "$out"
    failures=$((failures + 1))
  fi
}

expect 0 'rendered 2 frames of 64 x 36: effect [0-9.]+ ms per frame, wall [0-9.]+ ms per frame' --size 64x36 -f 0-1 -o "$dir/png"
[ -f "$dir/png/frame_0000.png" ] && [ -f "$dir/png/frame_0001.png" ] || { echo "FAILED: no PNG frames"; failures=$((failures + 1)); }
expect 0 'frame 1 \(2 of 2\): .*frame_0001.exr, effect [0-9.]+ ms, write [0-9.]+ ms' -i "$dir/png" --exr --preset "Memory Blocks" --set "Trail Frames=3" -o "$dir/exr"
[ -f "$dir/exr/frame_0001.exr" ] || { echo "FAILED: no EXR frames"; failures=$((failures + 1)); }
expect 0 'rendered 1 frames of 64 x 36' -i "$dir/exr/frame_0000.exr" "$dir/exr/frame_0001.exr" -f 1 -o "$dir/from-exr"

expect 0 'UI picture: .*comp-cpu-render.png' --size 64x36 -f 0 -o "$dir/ui-run" --ui-pictures "$dir/ui"
for p in about-before-render about-cpu-render comp-cpu-render; do
  [ -f "$dir/ui/$p.png" ] || { echo "FAILED: no $p.png"; failures=$((failures + 1)); }
done

expect 1 'unknown parameter "Trail Frame"' --size 64x36 -f 0 -o "$dir/x" --set "Trail Frame=3"
expect 1 'unknown preset "Memory Block"' --size 64x36 -f 0 -o "$dir/x" --preset "Memory Block"
expect 1 'Trail Frames must lie in 2\.\.400, not 401' --size 64x36 -f 0 -o "$dir/x" --set "Trail Frames=401"
expect 1 'Trail Fade must lie in 0\.\.100' --size 64x36 -f 0 -o "$dir/x" --set "Trail Fade=-1"
expect 1 'Buffer Size takes a whole number' --size 64x36 -f 0 -o "$dir/x" --set "Buffer Size=12.5"
expect 1 'input not found: .*nothing-here' -i "$dir/nothing-here" -o "$dir/x"
printf 'not a picture' > "$dir/broken.png"
expect 1 'cannot read .*broken.png' -i "$dir/broken.png" -o "$dir/x"
"$tool" --size 32x18 -f 0 -o "$dir/small" > /dev/null 2>&1
expect 1 'frames of different sizes: 64 x 36 and 32 x 18' -i "$dir/png/frame_0000.png" "$dir/small/frame_0000.png" -o "$dir/x"
expect 1 "go past the input's last frame, 1" -i "$dir/png" -f 0-5 -o "$dir/x"
expect 1 'frame range must be' --size 64x36 -f 3-1 -o "$dir/x"

[ "$failures" -eq 0 ] && echo "orvane-render: all checks passed"
exit "$failures"
