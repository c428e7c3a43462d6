#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) into build-fuzz/ and runs each for SECONDS seconds (30 when not
# given), starting from its seed corpus under tests/fuzz/corpus/<target>/. What a run finds is
# kept under build-fuzz/: new inputs in corpus/<target>/, an input that broke a check or
# crashed in artifacts/, the log in logs/<target>.log. Exits non-zero when a target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi

source scripts/setup.sh
# clang brings libFuzzer's runtime; llvm gives llvm-symbolizer for readable stacks.
morvane_install_packages clang llvm

build=build-fuzz
cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=None >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$build/artifacts" "$build/logs"

failed=()
summary=()
# Every target the build made (one per tests/fuzz/*_fuzz.cpp).
targets=()
for source in tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  targets+=("$name")
done
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  extra=()
  # An archive needs room for a central directory and a few entries.
  [ "$target" = archive_extract ] && extra+=(-max_len=16384)
  seeds=()
  [ -d "tests/fuzz/corpus/$target" ] && seeds+=("tests/fuzz/corpus/$target")
  echo "== fuzz_$target for ${seconds}s"
  if "$build/fuzz_$target" "$work" "${seeds[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" "${extra[@]}" \
      >"$build/logs/$target.log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$target.log" | grep -o '[0-9]*$' || echo "?")
    summary+=("$target: $runs executions in ${seconds}s, corpus $(ls "$work" | wc -l) inputs")
  else
    failed+=("$target")
    summary+=("$target: FAILED, see $build/logs/$target.log and $build/artifacts/")
    tail -n 40 "$build/logs/$target.log" >&2
  fi
done

printf '%s\n' "${summary[@]}"
if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
