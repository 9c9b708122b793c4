#!/usr/bin/env bash
# Sets up, builds, and runs the main job with built-in defaults: one seamless loop of the
# default rain, rendered into out/rain.mp4 (ffmpeg is installed for it; without ffmpeg the
# frames go to out/rain_%04d.png). Running it again replaces the clip.
set -euo pipefail
EXTRA_PACKAGES="${EXTRA_PACKAGES:-} ffmpeg"
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cmake --build "$BUILD_DIR" --target vireloom
cd "$ROOT"
"$BUILD_DIR/cli/vireloom" render --force
