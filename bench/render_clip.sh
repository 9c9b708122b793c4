#!/usr/bin/env bash
# Measures vireloom render after a build: frames per second at 1920x1080 with the default
# settings (PNG frames, so the encoder does not count), and the wall time of the default clip
# (the main job: 5 s at 640x360 into rain.mp4), on two processors when taskset is there.
#   bench/render_clip.sh [BUILD_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$(cd "${1:-$ROOT/build}" && pwd)"
VIRELOOM="$BUILD_DIR/cli/vireloom"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

echo "1920x1080, default settings, frames 0-47, all processors ($(nproc)):"
"$VIRELOOM" render --size 1920x1080 --frames 0-47 --out "$WORK/hd_%04d.png" 2>&1 | tail -n 1

TWO=()
if command -v taskset >/dev/null; then TWO=(taskset -c 0,1); fi
echo "default clip (vireloom render), ${TWO[*]:-all processors}:"
start=$(date +%s%N)
(cd "$WORK" && "${TWO[@]}" "$VIRELOOM" render 2>&1 | tail -n 1)
end=$(date +%s%N)
ms=$(( (end - start) / 1000000 ))
printf "  wall time %d.%03d s\n" $((ms / 1000)) $((ms % 1000))
