#!/usr/bin/env bash
# The program that is shipped reads no test switch: its binary holds none of the names of the
# variables that make the test builds stop, fail or wait. Arguments: the shipped program, the
# program with the test switches (empty when not built), the folder of the shipped copies
# (checked when it exists).
set -euo pipefail
shipped=$1
hooked=$2
dist=$3
switches=(MORVANE_TEST_KILL_AT MORVANE_TEST_FAIL_AT MORVANE_TEST_HOLD_EXTRACTION)

fail() { echo "FAIL: $*" >&2; exit 1; }

# holds FILE NAME: the binary holds the text NAME.
holds() { LC_ALL=C grep -aqF -- "$2" "$1"; }

programs=("$shipped")
if [ -d "$dist" ]; then
  for f in "$dist"/*; do [ -f "$f" ] && programs+=("$f"); done
fi
for program in "${programs[@]}"; do
  [ -s "$program" ] || fail "no program at $program"
  for name in "${switches[@]}"; do
    if holds "$program" "$name"; then fail "$program reads the test switch $name"; fi
  done
  if holds "$program" MORVANE_TEST_; then fail "$program holds another MORVANE_TEST_ name"; fi
  echo "$program: no test switch"
done

# The same search finds them where they are.
if [ -n "$hooked" ]; then
  for name in "${switches[@]}"; do
    holds "$hooked" "$name" || fail "the search does not find $name in $hooked"
  done
fi
echo ok
