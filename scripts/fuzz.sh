#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) into build-fuzz/ and runs each for SECONDS seconds (30 when not
# given), starting from its seed corpus under tests/fuzz/corpus/<target>/. What a run finds is
# kept under build-fuzz/: new inputs in corpus/<target>/, an input that broke a check or
# crashed in artifacts/, the log in logs/<target>.log. As many targets run at once as there are
# cores, each for its whole time. Exits non-zero when a target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi

source scripts/setup.sh
morvane_install_packages "${MORVANE_FUZZ_PACKAGES[@]}"

build=build-fuzz
morvane_ccache_env
# shellcheck disable=SC2046
cmake -S tests/fuzz -B "$build" $(morvane_ccache_args) -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=None >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$build/artifacts" "$build/logs"

# Every target the build made (one per tests/fuzz/*_fuzz.cpp).
targets=()
for source in tests/fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$source" _fuzz.cpp)")
done

# One target for SECONDS seconds; its status is what libFuzzer says.
fuzz_one() {
  local target=$1 work="$build/corpus/$1" extra=() seeds=()
  mkdir -p "$work"
  # An archive needs room for a central directory and a few entries.
  [ "$target" = archive_extract ] && extra+=(-max_len=16384)
  [ -d "tests/fuzz/corpus/$target" ] && seeds+=("tests/fuzz/corpus/$target")
  "$build/fuzz_$target" "$work" "${seeds[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "${extra[@]}" \
    >"$build/logs/$target.log" 2>&1
  echo $? >"$build/logs/$target.status"
}

# Each target gets its whole time; as many run at once as there are cores.
jobs=$(nproc)
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "== fuzz_$target for ${seconds}s"
  rm -f "$build/logs/$target.status"
  (set +e; fuzz_one "$target") &
done
wait

failed=()
summary=()
for target in "${targets[@]}"; do
  if [ "$(cat "$build/logs/$target.status" 2>/dev/null)" = 0 ]; then
    runs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$target.log" | tail -n 1 | grep -o '[0-9]*$' || echo "?")
    summary+=("$target: $runs executions in ${seconds}s, corpus $(ls "$build/corpus/$target" | wc -l) inputs")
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
