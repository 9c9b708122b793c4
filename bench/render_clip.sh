#!/usr/bin/env bash
# Measures vireloom render after a build, whole process, encoding included:
#   - frames per second of the README's 1080p example (the default look at 1920x1080) as PNG
#     frames and as the mp4 (one loop, 120 frames), on all processors;
#   - CPU seconds of one 1080p frame of each of the five looks, on six threads;
#   - the wall time of the default clip (the main job: 5 s at 640x360 into rain.mp4), on two
#     processors when taskset is there.
#   bench/render_clip.sh [BUILD_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$(cd "${1:-$ROOT/build}" && pwd)"
VIRELOOM="$BUILD_DIR/cli/vireloom"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

echo "1920x1080, default settings, frames 0-47 as PNG, all processors ($(nproc)):"
"$VIRELOOM" render --size 1920x1080 --frames 0-47 --out "$WORK/hd_%04d.png" 2>&1 | tail -n 1
if command -v ffmpeg >/dev/null; then
  echo "1920x1080, default settings, one loop into an mp4, all processors:"
  "$VIRELOOM" render --size 1920x1080 --out "$WORK/rain_hd.mp4" 2>&1 | tail -n 1
fi

echo "one 1920x1080 frame, six threads, CPU seconds (user + system) of the whole process:"
look() {
  local name=$1
  shift
  /usr/bin/env time -f "  %-22s %U + %S s" -o "$WORK/time" \
    "$VIRELOOM" render --size 1920x1080 --time 1.25 --threads 6 --quiet --out "$WORK/$name.png" "$@"
  sed "s/^  [^ ]*/  $name/" "$WORK/time"
}
if command -v time >/dev/null || [ -x /usr/bin/time ]; then
  look defaults
  look away-z --set "Direction=Away from Camera (Z)"
  look ultra-dof --set "Antialiasing=Ultra (9x)" --set "Depth of Field=Custom" --set "Aperture=40" \
    --set "Focus Offset=700"
  look 16-layers --set "Layer Count=16"
  look occlude --set "Blending=Solid (Occlude)"
fi

TWO=()
if command -v taskset >/dev/null; then TWO=(taskset -c 0,1); fi
echo "default clip (vireloom render), ${TWO[*]:-all processors}:"
start=$(date +%s%N)
(cd "$WORK" && "${TWO[@]}" "$VIRELOOM" render 2>&1 | tail -n 1)
end=$(date +%s%N)
ms=$(( (end - start) / 1000000 ))
printf "  wall time %d.%03d s\n" $((ms / 1000)) $((ms % 1000))
