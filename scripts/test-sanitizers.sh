#!/usr/bin/env bash
# Runs the whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# threaded suites (scheduler, glyph set, the glyph maker's tiles drawn on threads, log, header
# cache, GPU failure counting, the CUDA stand-in, one effect instance rendering on eight host
# threads on the CPU and on PoCL, the command's image writer threads, the studio's server
# superseding renders and its transport, and files written and read beneath a held folder while
# links are swapped in) under ThreadSanitizer. Builds in build-asan/ and build-tsan/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
JOBS="$(nproc)"
# The studio's test that runs its frei0r export in ffmpeg (see below).
IN_FFMPEG='studio\.StudioApi\.TheFfmpegExportRendersThePreviews$'

cmake --preset asan -DVIRELOOM_WERROR="${VIRELOOM_WERROR:-OFF}" >/dev/null
cmake --build build-asan
# allocator_may_return_null: the tests that ask for impossible staging buffers expect calloc to
# fail the ordinary way rather than the sanitizer stopping the process.
ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" -E "^(frei0r\\.Frei0rHosts\\.|farm\\.Slurm\\.|$IN_FFMPEG)"
# (the frei0r host tests and the studio's export run in ffmpeg and melt, which are not
# instrumented and cannot load an instrumented plug-in; they run in the ordinary build, as does
# the farm's test on a local Slurm, whose daemons are not ours to instrument and whose render
# path the farm suite covers)

TSAN_TARGETS=(cpu_frame_scheduler_test glyph_set_test glyph_maker_test log_file_test effect_header_cache_test
              gpu_outcome_test gpu_cuda_test effect_concurrent_render_test cli_io_test cli_run_test studio_api_test
              http_server_test studio_out_dir_test vireloom Vireloom)
cmake --preset tsan -DVIRELOOM_WERROR="${VIRELOOM_WERROR:-OFF}" >/dev/null
cmake --build build-tsan --target "${TSAN_TARGETS[@]}"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -E "$IN_FFMPEG" \
    -R '^(cpu\.|GlyphSet\.|GlyphMaker\.|log\.|effect\.HeaderImage|gpu\.(Outcome|Cuda|Frames/Cuda|Failures/Cuda|Sequences/Outcome)|effect\.Devices/ConcurrentRenders\.|cli\.FrameOutput\.|cli\.Resolution/ConfinedDirTest\.|studio\.StudioApi\.|studio\.HttpServer\.|studio\.StudioOutDir\.)'

# libFuzzer runs of the readers, frame setup and parameter checkout (clang, build-fuzz/).
./scripts/fuzz.sh
