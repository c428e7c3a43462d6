#!/usr/bin/env bash
# The run's record: on standard error when it is open (and no log file then); with standard
# error closed, as a program started from a shortcut has it, the same dated UTF-8 lines are
# appended to Temp/morvane-update.log in the host folder, run after run.
source "$(dirname "$0")/e2e_lib.sh"
sample two-newer
log="$host/Temp/morvane-update.log"
run_client 1
expect_equal "exit status with standard error" 0 "$status"
grep -q 'Chiusura Sessione' "$work/run.log" || fail "standard error lacks the record"
[ ! -e "$log" ] || fail "a log file was written although standard error was open"

morvane_stop_service
sample two-newer
printf 'an earlier run\n' >"$work/earlier"
mkdir -p "$host/Temp"
cp "$work/earlier" "$log"
status=0
if [ -n "${MORVANE_CLIENT_WITHOUT_STDERR:-}" ]; then
  # Windows: started with no standard handles at all, as from a shortcut.
  (cd "$host" && "$MORVANE_CLIENT_WITHOUT_STDERR" 1) 2>"$work/launcher.log" || status=$?
else
  (cd "$host" && "$client" 1 2>&-) || status=$?
fi
expect_equal "exit status without standard error" 0 "$status"
[ -s "$log" ] || fail "no $log"
expect_equal "first line kept" "an earlier run" "$(head -n 1 "$log")"
for text in 'Ricezione Status in corso...Attendere' 'Scompattamento GESTIONE Eseguito' \
            'Scompattamento MAGAZZINO Eseguito' 'Chiusura Sessione'; do
  grep -qF "$text" "$log" || fail "the log file lacks \"$text\": $(cat "$log")"
done
bad=$(tail -n +2 "$log" | grep -cvE '^[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} ' || true)
expect_equal "undated lines" 0 "$bad"
if grep -q $'\r' "$log"; then fail "the log file has CR line ends"; fi
iconv -f UTF-8 -t UTF-8 "$log" >/dev/null || fail "the log file is not UTF-8"
echo "ok"
