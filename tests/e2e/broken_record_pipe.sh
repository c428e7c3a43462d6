#!/usr/bin/env bash
# The run's record on a pipe whose reader goes away after the first line: the run goes on as
# if the record had been written, installs everything and ends with status 0 (no SIGPIPE,
# status 141).
source "$(dirname "$0")/e2e_lib.sh"
sample two-newer
set +e
(cd "$host" && exec timeout 120 "$client" 1) 2>&1 >/dev/null | head -n 1 >"$work/first-line"
status=${PIPESTATUS[0]}
set -e
[ "$status" -ne 124 ] || fail "the run did not end"
[ -s "$work/first-line" ] || fail "the reader got nothing"
expect_equal "exit status with the record's reader gone" 0 "$status"
expect_schedule_today 1
for code in GESTIONE MAGAZZINO; do
  grep -q "GET /MorvaneFtp/$code.zip" "$requests" || fail "$code was not downloaded"
  grep -q "TIPO=S&CODP=" "$requests" || fail "no install report"
done
expect_equal "reports sent" 2 "$(grep -c 'TIPO=S&CODP=' "$requests")"
echo ok
