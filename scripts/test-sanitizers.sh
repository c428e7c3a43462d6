#!/usr/bin/env bash
# Builds the whole project and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs every test there (Qt on its offscreen platform), then the
# extraction's tests under ThreadSanitizer. The first error a sanitizer finds stops that test
# and fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
morvane_install_packages

# -O1: what the sanitizers are meant to run at, and much quicker to compile than -O2. The
# benchmark programs are not built: no test runs them.
sanitize="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
morvane_build build-asan \
  -DCMAKE_BUILD_TYPE=None -DMORVANE_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-O1 -g -DNDEBUG $sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
(cd build-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)")

# ThreadSanitizer over the extraction, whose entries several threads write: only the
# extraction adapter's test program is built, in build-tsan/, and only the tests of the pool
# and of whole extractions run (about a minute).
tsan="-fsanitize=thread -fno-omit-frame-pointer"
morvane_build build-tsan -DCMAKE_BUILD_TYPE=None -DMORVANE_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-O1 -g -DNDEBUG $tsan" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -- extract_libzip_tests
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  build-tsan/tests/extract/libzip/extract_libzip_tests \
  --gtest_filter='WriterPoolTest.*:MemoryBudgetTest.*:ParallelExtractionTest.*:ExtractionTest.*'
