#!/usr/bin/env bash
# Unattended run with two newer packages and one current one: both are installed with their
# folders and times, reported in row order, and the run is recorded.
source "$(dirname "$0")/e2e_lib.sh"
sample two-newer
run_client 1

expect_equal "exit status" 0 "$status"

# The archives' contents, with their folder paths and stored modification times.
for f in GESTIONE.exe Report/mensile.rpt Report/Modelli/fattura.rpt; do
  head -c 21 "$upgrade/$f" | grep -q '^GESTIONE 15/11/2026' || fail "$f is not the new GESTIONE file"
  expect_equal "time of $f" "2026-11-15 10:15:00" "$(mtime_of "$upgrade/$f")"
done
for f in MAGAZZINO.exe Dati/articoli.dat; do
  head -c 22 "$upgrade/$f" | grep -q '^MAGAZZINO 02/12/2026' || fail "$f is not the new MAGAZZINO file"
  expect_equal "time of $f" "2026-12-02 08:30:00" "$(mtime_of "$upgrade/$f")"
done
# The current package is neither downloaded nor touched.
expect_equal "CONTABILITA.exe" "CONTABILITA in place" "$(tr -d '\r' < "$upgrade/CONTABILITA.exe")"
[ -z "$(find "$upgrade" -name '.morvane-staging*')" ] || fail "a staging folder was left behind"

expected="GET /MorvaneFtp.asp?ID=DEMO&CODT=A
GET /MorvaneFtp/GESTIONE.zip
GET /MorvaneFtp.asp?ID=DEMO&CODT=L&TIPO=S&CODP=001
GET /MorvaneFtp/MAGAZZINO.zip
GET /MorvaneFtp.asp?ID=DEMO&CODT=L&TIPO=S&CODP=002"
expect_equal "requests" "$expected" "$(cat "$requests")"

expect_schedule_today 1
grep -q 'Scompattamento MAGAZZINO Eseguito' "$work/run.log" || fail "the record lacks the install of MAGAZZINO"
grep -q 'Chiusura Sessione' "$work/run.log" || fail "the record lacks the closing line"
echo "ok"
