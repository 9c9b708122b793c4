#!/usr/bin/env bash
# Builds the two frei0r plug-ins and copies them into a folder the hosts search: the user's
# ~/.frei0r-1/lib unless FREI0R_DIR names another (e.g. /usr/local/lib/frei0r-1 for everyone).
# The normal build never writes outside the build folder; this is the step that installs.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
DEST="${FREI0R_DIR:-$HOME/.frei0r-1/lib}"

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" --target vireloom_rain vireloom_rain_filter
mkdir -p "$DEST"
for plugin in vireloom_rain vireloom_rain_filter; do
  install -m 0755 "$BUILD_DIR/frei0r-1/$plugin.so" "$DEST/$plugin.so"
  echo "installed $DEST/$plugin.so"
done
