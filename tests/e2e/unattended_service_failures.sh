#!/usr/bin/env bash
# Unattended runs whose service or download fails end with exit status 4, the schedule file
# untouched, the packages installed before the failure kept.
source "$(dirname "$0")/e2e_lib.sh"

# case NAME FAULT-ARGS...: a fresh sample with two newer packages, the service started with
# those arguments, one unattended run.
run_case() {
  local name=$1
  shift
  morvane_stop_service
  sample two-newer
  printf '01/02/2009,5\r\n' > "$upgrade/AutoUpdate.set"
  morvane_stop_service
  morvane_start_service "$build" "$work/service" "$@"
  run_client 1
  expect_equal "$name: exit status" 4 "$status"
  expect_equal "$name: AutoUpdate.set" "01/02/2009,5"$'\r' "$(cat "$upgrade/AutoUpdate.set")"
  grep -q 'Collegamento interrotto Ripetere' "$work/run.log" || fail "$name: no interruption in the record"
  grep -q 'Unattended run ended' "$work/run.log" || fail "$name: the record does not say why the run ended"
}

gestione_installed() { head -c 21 "$upgrade/GESTIONE.exe" | grep -q '^GESTIONE 15/11/2026'; }

# The service gone: the list request fails outright.
sample two-newer
printf '01/02/2009,5\r\n' > "$upgrade/AutoUpdate.set"
morvane_stop_service
run_client 1
expect_equal "unreachable: exit status" 4 "$status"
expect_equal "unreachable: AutoUpdate.set" "01/02/2009,5"$'\r' "$(cat "$upgrade/AutoUpdate.set")"

run_case "first download 404" --fault /MorvaneFtp/GESTIONE.zip status-404
gestione_installed && fail "first download 404: GESTIONE was installed"
grep -q 'retry' "$work/run.log" && fail "first download 404: an error status was retried"

run_case "second download 404" --fault /MorvaneFtp/MAGAZZINO.zip status-404
gestione_installed || fail "second download 404: GESTIONE, installed before, is gone"
expect_equal "second download 404: MAGAZZINO.exe" "old MAGAZZINO" "$(tr -d '\r' < "$upgrade/MAGAZZINO.exe")"

# Cut every time: three retries, 1 + 2 + 4 seconds, then the failure.
run_case "cut after the retries" --fault /MorvaneFtp/GESTIONE.zip close-with-length:1000
expect_equal "cut: retries in the record" 3 "$(grep -c 'retry [123] of 3' "$work/run.log")"
expect_equal "cut: attempts" 4 "$(grep -c '^GET /MorvaneFtp/GESTIONE.zip' "$requests")"

# A package whose code would name a file outside the download folder is refused unfetched.
morvane_stop_service
sample two-newer
printf '01/02/2009,5\r\n' > "$upgrade/AutoUpdate.set"
printf 'ALTRO/X\tAltro.exe\t004\t20/12/2026\t10:00:00\n' >> "$work/service/manifest.tsv"
morvane_stop_service
morvane_start_service "$build" "$work/service"
run_client 1
expect_equal "refused code: exit status" 4 "$status"
expect_equal "refused code: AutoUpdate.set" "01/02/2009,5"$'\r' "$(cat "$upgrade/AutoUpdate.set")"
gestione_installed || fail "refused code: GESTIONE, installed before, is gone"
grep -q 'ALTRO' "$requests" && fail "refused code: it was fetched"
echo "ok"
