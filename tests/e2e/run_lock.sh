#!/usr/bin/env bash
# A second run on an installation that a run holds: it ends at once with status 5, touches
# nothing (no request, no file), and says why in its record. Once the hold goes (as when the
# holder ends, however it ends) the next run works as always. The same for a run that finds at
# the lock's name something no run can hold (a folder, a link, a FIFO): it neither installs
# nor finishes a killed run's install, and says why.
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
echo "ok: held by another process"

# A killed run's install left with its journal, then something planted at the lock's name.
elsewhere="$work/elsewhere"
for plant in folder link-to-a-file link-to-nothing link-to-a-folder fifo; do
  morvane_stop_service
  sample two-newer
  MORVANE_TEST_KILL_AT=journal run_client 1
  expect_equal "$plant: the killed run's status" 137 "$status"
  [ -f "$upgrade/.morvane-staging/journal" ] || fail "$plant: no journal after the kill"
  rm -rf "$elsewhere" && mkdir -p "$elsewhere/folder" && printf 'victim\n' > "$elsewhere/victim"
  rm -f "$lock"
  case $plant in
    folder) mkdir "$lock" ;;
    link-to-a-file) ln -s "$elsewhere/victim" "$lock" ;;
    link-to-nothing) ln -s "$elsewhere/none" "$lock" ;;
    link-to-a-folder) ln -s "$elsewhere/folder" "$lock" ;;
    fifo) mkfifo "$lock" ;;
  esac
  : > "$requests"
  before=$(cd "$host" && find . -printf '%p %s %T@\n' | sort)
  outside=$(cd "$elsewhere" && find . -printf '%p %s %T@\n' | sort)
  # A FIFO must not make the run wait for a writer.
  status=0
  (cd "$host" && timeout 60 "$client" 1) 2>"$work/run.log" || status=$?
  expect_equal "$plant: exit status" 5 "$status"
  grep -q "Cannot hold the run lock .*\.morvane-update\.lock" "$work/run.log" \
    || fail "$plant: the record lacks the reason: $(cat "$work/run.log")"
  after=$(cd "$host" && find . -printf '%p %s %T@\n' | sort)
  expect_equal "$plant: the installation" "$before" "$after"
  expect_equal "$plant: the files outside" "$outside" "$(cd "$elsewhere" && find . -printf '%p %s %T@\n' | sort)"
  [ ! -s "$requests" ] || fail "$plant: the run sent requests: $(cat "$requests")"
  [ -f "$upgrade/.morvane-staging/journal" ] || fail "$plant: the killed run's journal was acted on"

  # Once the plant is gone, the next run finishes the killed install, under the lock.
  rm -rf "$lock"
  run_client 1
  expect_equal "$plant: the next run's status" 0 "$status"
  grep -q 'The install of GESTIONE.zip' "$work/run.log" || fail "$plant: the next start did not finish the install: $(cat "$work/run.log")"
  [ ! -e "$upgrade/.morvane-staging" ] || fail "$plant: the staging folder was left"
  head -c 21 "$upgrade/GESTIONE.exe" | grep -q '^GESTIONE 15/11/2026' || fail "$plant: GESTIONE is not the new one"
  echo "ok: $plant at the lock's name"
done
