#!/usr/bin/env bash
# A second run on an installation that a run holds: it ends at once with status 5, touches
# nothing (no request, no file), and says why in its record. Once the hold goes (as when the
# holder ends, however it ends) the next run works as always.
source "$(dirname "$0")/e2e_lib.sh"
command -v flock >/dev/null || { echo "flock is missing"; exit 77; }
sample two-newer
lock="$upgrade/.morvane-update.lock"
: > "$lock"
# The load sequence creates ".\Temp" before it reads where the installation is, so before the
# lock can be looked for; it is there already, as after any earlier run.
mkdir -p "$host/Temp"
before=$(cd "$host" && find . -printf '%p %s %T@\n' | sort)

# Held by another process the whole time the second run lives.
exec 9<"$lock"
flock -n 9 || fail "cannot hold the lock for the test"
run_client 1
exec 9<&-

expect_equal "exit status" 5 "$status"
grep -q 'Another run holds .*\.morvane-update\.lock' "$work/run.log" || fail "the record lacks the reason"
after=$(cd "$host" && find . -printf '%p %s %T@\n' | sort)
expect_equal "the installation" "$before" "$after"
[ ! -s "$requests" ] || fail "the second run sent requests: $(cat "$requests")"

# A holder killed outright lets go of the lock with its life.
# One process holds it: the shell takes the lock, then becomes the sleep, keeping the file.
bash -c 'exec 9<"$1" && flock 9 && exec sleep 600' holder "$lock" &
holder=$!
helper_pids+=("$holder")
for _ in $(seq 600); do
  flock -n "$lock" true || break
  sleep 0.05
done
flock -n "$lock" true && fail "the holder never took the lock"
kill -KILL "$holder"
wait "$holder" 2>/dev/null || true
run_client 1
expect_equal "exit status after the holder was killed" 0 "$status"
grep -q 'Scompattamento MAGAZZINO Eseguito' "$work/run.log" || fail "the run after the holder did not install"
echo "ok"
