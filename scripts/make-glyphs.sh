#!/usr/bin/env bash
# Regenerates the built-in glyph data from the fonts (a developer step: the generated files
# are committed, so ordinary builds need no fonts). Running it again gives the same bytes.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FONTS=(fonts-noto-cjk fonts-noto-core fonts-dejavu-core)
missing=()
for p in "${FONTS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
source "$ROOT/scripts/setup.sh"
cmake --build "$BUILD_DIR" --target make_glyphs
"$BUILD_DIR/tools/make_glyphs" --root "$ROOT"
# The metrics table is computed from the new atlas by the program built on it, then embedded
# in turn (the built-in one is only used while it fits the atlas).
cmake --build "$BUILD_DIR" --target vireloom
EXPORT="$(mktemp -d)"
trap 'rm -rf "$EXPORT"' EXIT
"$BUILD_DIR/cli/vireloom" glyphs --export "$EXPORT" --force
cp "$EXPORT/metrics.bin" "$ROOT/data/glyph_metrics.bin"
cmake --build "$BUILD_DIR"
