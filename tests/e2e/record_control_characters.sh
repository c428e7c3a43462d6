#!/usr/bin/env bash
# A package name from the service holding ESC, BEL and NUL: the run installs it as usual, and
# the record shows those characters as \x1B, \x07 and \x00. It stays text: no control byte
# but the tab and the line end, and grep does not call it binary.
source "$(dirname "$0")/e2e_lib.sh"
sample two-newer
# The package code leaves out every character up to "-", so the code stays MAGAZZINO.
perl -pi -e 's/^MAGAZZINO\t/MAGA\x1B\x07\x00ZZINO\t/' "$work/service/manifest.tsv"
run_client 1
expect_equal "exit status" 0 "$status"
grep -q 'GET /MorvaneFtp/MAGAZZINO.zip' "$requests" || fail "the package was not downloaded"
grep -qF 'Scompattamento MAGA\x1B\x07\x00ZZINO Eseguito' "$work/run.log" ||
  fail "the record does not show the name escaped: $(cat -v "$work/run.log")"
expect_equal "NUL bytes in the record" 0 "$(tr -dc '\000' <"$work/run.log" | wc -c)"
# A Windows program's standard error ends its lines with CR LF.
expect_equal "control bytes in the record" 0 \
  "$(sed 's/\r$//' "$work/run.log" | LC_ALL=C tr -dc '\001-\010\013-\037\177' | wc -c)"
LC_ALL=C grep -q 'Chiusura Sessione' "$work/run.log" >/dev/null || fail "grep does not read the record as text"
[ -z "$(LC_ALL=C grep 'Chiusura' "$work/run.log" | grep -i 'binary')" ] || fail "grep calls the record binary"
echo ok
