#!/usr/bin/env bash
# Sets up, builds everything once, and runs every test suite.
set -euo pipefail
# the Windows module is cross-built and checked under wine as part of the tests, and melt runs
# the frei0r plug-ins (a Kdenlive project among them); ffmpeg: the video outputs and the frei0r
# plug-ins in ffmpeg are tested, not skipped
EXTRA_PACKAGES="${EXTRA_PACKAGES:-} g++-mingw-w64-x86-64-posix wine64 melt ffmpeg"
# the farm test runs a one-node Slurm (its daemons and munge)
EXTRA_PACKAGES="$EXTRA_PACKAGES slurm-wlm munge"
# vireloom studio's page is tested in Debian's chromium, headless; here that test may not skip
EXTRA_PACKAGES+=" chromium"
export VIRELOOM_REQUIRE_BROWSER=1
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# A warning in the project's own code fails the tests' builds: this one, the Windows module, the
# sanitizer and the fuzzing builds.
export VIRELOOM_WERROR=ON
cmake -S "$ROOT" -B "$BUILD_DIR" -DVIRELOOM_WERROR=ON >/dev/null
cmake --build "$BUILD_DIR"
# melt is installed above, so the melt tests may not skip.
export VIRELOOM_REQUIRE_MELT=1
# The Windows module and the checks of tests/windows that read it and run it under wine, when
# mingw-w64 (g++-mingw-w64-x86-64-posix) is installed; then those checks may not skip.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  "$(dirname "${BASH_SOURCE[0]}")/build-windows.sh"
  export VIRELOOM_REQUIRE_WINDOWS=1
fi
# Slurm's daemons start jobs as their users, so the farm test needs root; then it may not skip.
if [ "$(id -u)" -eq 0 ]; then export VIRELOOM_REQUIRE_SLURM=1; fi
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
# The same suites under the sanitizers (build-asan/, build-tsan/).
"$(dirname "${BASH_SOURCE[0]}")/test-sanitizers.sh"
