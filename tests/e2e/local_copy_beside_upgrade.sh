#!/usr/bin/env bash
# A package whose local copy lies beside the upgrade folder (the host's own program, local
# file column "../Morvane.exe"): that file's time is compared, so a current copy is not
# offered again, and the run ends as one without updates; an older one is offered.
source "$(dirname "$0")/e2e_lib.sh"
sep=/
[ "${MORVANE_SAMPLE_WINDOWS_PATHS:-}" != 1 ] || sep='\'
offer_host_program() {  # the service also offers HOSTPROG, dated 01/10/2026 12:00:00
  printf 'HOSTPROG\t..%sMorvane.exe\t004\t01/10/2026\t12:00:00\t\tCONTABILITA.txt\tCONTABILITA.zip\n' \
    "$sep" >>"$work/service/manifest.tsv"
  printf 'the host program\r\n' >"$host/Morvane.exe"
}

sample nothing-newer
offer_host_program
touch -d '2026-10-01 12:00:00' "$host/Morvane.exe"
run_client 1
expect_equal "exit status" 0 "$status"
expected="GET /MorvaneFtp.asp?ID=DEMO&CODT=A
GET /MorvaneFtp.asp?ID=DEMO&CODT=L&TIPO=C"
expect_equal "requests with a current copy beside the upgrade folder" "$expected" "$(cat "$requests")"
expect_equal "the copy beside the upgrade folder" "the host program" "$(tr -d '\r' <"$host/Morvane.exe")"

sample nothing-newer
offer_host_program
touch -d '2026-09-30 12:00:00' "$host/Morvane.exe"
run_client 1
expect_equal "exit status with an older copy" 0 "$status"
grep -q 'GET /MorvaneFtp/HOSTPROG.zip' "$requests" || fail "the older copy's package was not downloaded: $(cat "$requests")"
grep -q 'TIPO=S&CODP=004' "$requests" || fail "no install report: $(cat "$requests")"
echo ok
