#!/usr/bin/env bash
# Builds the libFuzzer programs of tests/fuzz with clang (ASan + UBSan) in build-fuzz/ and runs
# each from its seed corpus for a bounded time: FUZZ_SECONDS (default 20) per fuzzer. New
# inputs go to build-fuzz/corpus/<fuzzer>/, crash inputs to build-fuzz/findings/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
SECONDS_EACH="${FUZZ_SECONDS:-20}"
# A fixed seed by default, so that a run explores the same inputs each time.
BUILD=build-fuzz
FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVIRELOOM_BUILD_FUZZERS=ON -DVIRELOOM_BUILD_TESTS=OFF -DVIRELOOM_BUILD_BENCH=OFF \
  -DVIRELOOM_BUILD_TOOLS=OFF -DVIRELOOM_BUILD_FREI0R=OFF -DVIRELOOM_BUILD_CLI=OFF \
  -DVIRELOOM_STATIC_RUNTIME=OFF -DVIRELOOM_WERROR="${VIRELOOM_WERROR:-OFF}" >/dev/null
FUZZERS=(settings_fuzzer cli_json_fuzzer checkout_fuzzer glyph_pack_fuzzer)
cmake --build "$BUILD" --target "${FUZZERS[@]}"

mkdir -p "$BUILD/findings"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for f in "${FUZZERS[@]}"; do
  work="$BUILD/corpus/$f"
  mkdir -p "$work"
  log="$BUILD/$f.log"
  if "$BUILD/tests/fuzz/$f" "$work" "tests/fuzz/corpus/$f" -max_total_time="$SECONDS_EACH" -seed="${FUZZ_SEED:-1}" -timeout=10 \
       -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 -artifact_prefix="$BUILD/findings/$f-" \
       >"$log" 2>&1; then
    echo "fuzz $f: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') executions, no findings"
  else
    echo "fuzz $f: FAILED, see $log and $BUILD/findings/" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit "$status"
