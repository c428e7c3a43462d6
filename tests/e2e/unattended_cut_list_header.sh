#!/usr/bin/env bash
# A list reply whose header the connection cuts (the status line alone, a line cut in the
# middle) is a failed request, not a reply with nothing newer: exit status 4, the schedule
# file untouched.
source "$(dirname "$0")/e2e_lib.sh"

for bytes in 17 30; do
  morvane_stop_service
  sample two-newer
  printf '01/02/2009,5\r\n' > "$upgrade/AutoUpdate.set"
  morvane_stop_service
  morvane_start_service "$build" "$work/service" --fault /MorvaneFtp.asp cut-header:$bytes
  run_client 1
  expect_equal "cut after $bytes bytes: exit status" 4 "$status"
  expect_equal "cut after $bytes bytes: AutoUpdate.set" "01/02/2009,5"$'\r' "$(cat "$upgrade/AutoUpdate.set")"
  grep -q 'ended inside its header' "$work/run.log" || fail "cut after $bytes bytes: the record does not say why: $(cat "$work/run.log")"
  grep -q 'No Aggiornamento' "$work/run.log" && fail "cut after $bytes bytes: taken as nothing newer"
  grep -q 'MorvaneFtp/GESTIONE.zip' "$requests" && fail "cut after $bytes bytes: a download was sent"
done
echo "ok"
