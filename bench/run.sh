#!/bin/sh
# Runs the benchmarks of an existing build and reports the size of the compiled effect code.
# Builds nothing: build first, e.g. cmake -S . -B build -G Ninja && ninja -C build.
#
#   bench/run.sh [BUILD_DIR] [benchmark options...]     BUILD_DIR defaults to "build"
#
# A relative BUILD_DIR is taken from the current directory, or else from the source tree.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[ $# -gt 0 ] && shift
if [ ! -d "$build" ] && [ -d "$root/$build" ]; then
  build=$root/$build
fi

bench=$build/bench/glyph_metrics_bench
lib=$build/src/glyphs/libvl_glyphs.a
for f in "$bench" "$lib"; do
  if [ ! -e "$f" ]; then
    echo "run.sh: $f not found; build $build first" >&2
    exit 1
  fi
done

"$bench" "$@"

echo
echo "Size of the compiled effect code ($lib):"
size -t "$lib"
