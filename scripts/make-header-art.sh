#!/usr/bin/env bash
# Regenerates the header control's artwork (data/header_art) from the DejaVu fonts: a developer
# step, the generated files are committed. Running it again gives the same bytes.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if ! dpkg-query -W -f='${Status}' fonts-dejavu-core 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q fonts-dejavu-core
fi
source "$ROOT/scripts/setup.sh"
cmake --build "$BUILD_DIR" --target make_header_art
"$BUILD_DIR/tools/make_header_art" --root "$ROOT"
