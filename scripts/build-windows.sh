#!/usr/bin/env bash
# Cross-builds the Windows module Vireloom.aex (and the programs that check it under wine) with
# Debian's mingw-w64, in build-windows/ next to the native build. Needs the packages
# g++-mingw-w64-x86-64-posix and, for the checks, wine64.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${WINDOWS_BUILD_DIR:-$ROOT/build-windows}"

# The generators that run during the build, built for this machine.
cmake -S "$ROOT/cmake/native-tools" -B "$OUT/native" -G Ninja >/dev/null
cmake --build "$OUT/native"

cmake -S "$ROOT" -B "$OUT/cross" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-w64-x86_64.cmake" \
  -DCMAKE_PROJECT_INCLUDE="$ROOT/cmake/windows-cross.cmake" \
  -DVIRELOOM_NATIVE_TOOLS_DIR="$OUT/native" \
  -DVIRELOOM_BUILD_TESTS=OFF -DVIRELOOM_BUILD_BENCH=OFF -DVIRELOOM_BUILD_TOOLS=OFF -DVIRELOOM_BUILD_CLI=OFF \
  -DVIRELOOM_WERROR="${VIRELOOM_WERROR:-OFF}" \
  ${VIRELOOM_MAKER_URL:+-DVIRELOOM_MAKER_URL="$VIRELOOM_MAKER_URL"} >/dev/null
cmake --build "$OUT/cross" "$@"
echo "Windows module: $OUT/cross/src/effect/Vireloom.aex"
