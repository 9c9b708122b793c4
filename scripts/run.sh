#!/usr/bin/env bash
# Sets up, builds, and runs the main job with built-in defaults: one seamless loop of the
# default rain, rendered into out/rain.mp4 (ffmpeg is installed for it; without ffmpeg the
# frames go to out/rain_%04d.png). Running it again replaces the clip. It builds the frei0r
# plug-ins too, into build/frei0r-1 (FREI0R_PATH=$PWD/build/frei0r-1 for ffmpeg and melt), and
# their Kdenlive and Shotcut descriptions, unless the build was configured without them.
set -euo pipefail
EXTRA_PACKAGES="${EXTRA_PACKAGES:-} ffmpeg"
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
targets=(vireloom)
if cmake --build "$BUILD_DIR" --target help | grep -q '^vireloom_rain_filter: '; then
  targets+=(vireloom_rain vireloom_rain_filter editor_descriptions)
fi
cmake --build "$BUILD_DIR" --target "${targets[@]}"
cd "$ROOT"
"$BUILD_DIR/cli/vireloom" render --force
