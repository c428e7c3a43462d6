#!/usr/bin/env bash
# Unattended run where every local copy is current: the no-update report, the schedule file,
# nothing downloaded, exit status 0.
source "$(dirname "$0")/e2e_lib.sh"
sample nothing-newer
printf '01/02/2009,5\r\n' > "$upgrade/AutoUpdate.set"
run_client 1

expect_equal "exit status" 0 "$status"
expected="GET /MorvaneFtp.asp?ID=DEMO&CODT=A
GET /MorvaneFtp.asp?ID=DEMO&CODT=L&TIPO=C"
expect_equal "requests" "$expected" "$(cat "$requests")"
# The second field is carried over, not counted up.
expect_schedule_today 5
[ -z "$(ls -A "$host/Temp")" ] || fail "something was downloaded"
grep -q 'No Aggiornamento' "$work/run.log" || fail "the record lacks No Aggiornamento"
echo "ok"
