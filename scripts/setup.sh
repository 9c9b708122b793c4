#!/usr/bin/env bash
# Installs the Debian packages the build needs (only the missing ones) and configures the
# build directory. Sourced by run.sh and test.sh; safe to run again.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libbenchmark-dev
  libpng-dev libfreetype-dev libdeflate-dev zlib1g-dev
  clang                                                   # CUDA PTX through the NVPTX target
  pocl-opencl-icd ocl-icd-opencl-dev opencl-c-headers     # a real OpenCL runtime on the CPU
  libopenexr-dev                                          # 32-bit float frames
  frei0r-plugins-dev                                      # frei0r.h for the frei0r plug-ins
  libmlt-dev                                              # MLT's headers: the plug-ins' MLT tests pull frames through it
  libcli11-dev nlohmann-json3-dev                         # the vireloom command's options and JSON (header-only)
  fonts-dejavu-core                                       # the fonts the glyph maker's and glyph packs' tests draw from
  fonts-urw-base35                                        # Type 1 fonts (.t1): the glyph maker's Type 1 test
  fonts-noto-color-emoji                                  # a colour (CBDT) font: the glyph maker's refusal of it
)
# callers may ask for more, e.g. EXTRA_PACKAGES="ffmpeg"
read -r -a extra <<< "${EXTRA_PACKAGES:-}"
PACKAGES+=("${extra[@]}")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
