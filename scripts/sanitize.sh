#!/usr/bin/env bash
# Builds the project with a sanitizer and runs the test suite under it:
#   bash scripts/sanitize.sh address   AddressSanitizer and UndefinedBehaviorSanitizer
#                                       (any undefined behaviour stops the program), in
#                                       build-asan/
#   bash scripts/sanitize.sh thread    ThreadSanitizer, in build-tsan/
# Further arguments go to ctest (e.g. -R 'Run|Lab' to run some tests only). Assumes the
# packages of scripts/setup.sh are installed. A report from the sanitizer fails the test
# that caused it; the report is in that test's output.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-address}"
shift || true
case "$mode" in
  address)
    build=build-asan
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
    ;;
  thread)
    build=build-tsan
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
    ;;
  *)
    echo "usage: bash scripts/sanitize.sh address|thread [ctest arguments]" >&2
    exit 2
    ;;
esac
# -O1 with line tables only: reports with file and line, at a lower build time than -O2 -g.
flags="-O1 -g1 $flags"
# The benchmarks are left out; the fuzz targets' corpora are replayed as tests.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DKELVARRO_BUILD_BENCH=OFF -DKELVARRO_FUZZ_REPLAY=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
