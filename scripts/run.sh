#!/usr/bin/env bash
# Sets up, builds, and runs the main job with built-in defaults: for now, the contact sheet
# of every character set, written to out/glyphs-all.png.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cmake --build "$BUILD_DIR" --target vireloom
mkdir -p "$ROOT/out"
"$BUILD_DIR/cli/vireloom" glyphs --sheet all --out "$ROOT/out/glyphs-all.png" --force
echo "wrote $ROOT/out/glyphs-all.png"
