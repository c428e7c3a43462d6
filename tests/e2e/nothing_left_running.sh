#!/usr/bin/env bash
# Run after every end-to-end test: no process is left running in their folders or naming them
# on its command line (a status service, a client, a helper). One that is fails this check, is
# named and is stopped. Argument: the build folder.
set -euo pipefail
root="$1/tests/e2e/"
cd /
left=()
for entry in /proc/[0-9]*; do
  pid=${entry#/proc/}
  [ "$pid" != "$$" ] && [ "$pid" != "$BASHPID" ] || continue
  if [[ "$(readlink "$entry/cwd" 2>/dev/null)/" == "$root"* ]] ||
     tr '\0' ' ' 2>/dev/null <"$entry/cmdline" | grep -qF -- "$root"; then
    left+=("$pid")
  fi
done
[ "${#left[@]}" -eq 0 ] || {
  echo "FAIL: processes left running by the end-to-end tests:" >&2
  for pid in "${left[@]}"; do
    echo "  $pid: $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")" >&2
    kill "$pid" 2>/dev/null || true
  done
  exit 1
}
echo ok
