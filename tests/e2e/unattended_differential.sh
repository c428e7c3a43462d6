#!/usr/bin/env bash
# A new release of a package whose previous archive is still in Temp: the program fetches the
# archive's end, then the changed entry and the local headers Info-ZIP's extra fields leave
# undetermined, several ranges in one request, and rebuilds the server's archive byte for byte;
# with MORVANE_DIFFERENTIAL=0 it fetches the whole archive.
source "$(dirname "$0")/e2e_lib.sh"
sample two-newer

# Two releases of GESTIONE made by Info-ZIP zip (its extended timestamps make every local
# header differ from the directory's): three large files, one of them changed in the second.
release="$work/release"
rm -rf "$release" && mkdir -p "$release/Dati"
(cd "$release" && unzip -q "$work/service/GESTIONE.zip")
for f in a b c; do head -c 400000 /dev/urandom > "$release/Dati/$f.dat"; done
touch -d '2010-10-20 08:00:00' "$release"/Dati/*.dat
rm -f "$work/previous.zip"
(cd "$release" && zip -q -r "$work/previous.zip" .)
head -c 400000 /dev/urandom > "$release/Dati/b.dat"
touch -d '2010-10-26 10:15:00' "$release/Dati/b.dat"
rm -f "$work/service/GESTIONE.zip"
(cd "$release" && zip -q -r "$work/service/GESTIONE.zip" .)
mkdir -p "$host/Temp" && cp "$work/previous.zip" "$host/Temp/GESTIONE.zip"

run_client 1
expect_equal "exit status" 0 "$status"
cmp -s "$host/Temp/GESTIONE.zip" "$work/service/GESTIONE.zip" ||
  fail "the archive in Temp is not the server's"
for f in Dati/a.dat Dati/b.dat Dati/c.dat GESTIONE.exe; do
  cmp -s "$release/$f" "$upgrade/$f" || fail "$f is not the new release's"
done
expect_equal "b.dat's time" "2010-10-26 10:15:00" "$(mtime_of "$upgrade/Dati/b.dat")"
grep -q "^GET /MorvaneFtp/GESTIONE.zip Range: bytes=-16384$" "$requests" ||
  fail "the archive's end was not asked for first: $(cat "$requests")"
grep -q "^GET /MorvaneFtp/GESTIONE.zip Range: bytes=[0-9-]*,[0-9,-]* If-Range: \"" "$requests" ||
  fail "no request for several ranges with If-Range: $(cat "$requests")"
grep -q "GESTIONE.zip: [0-9]* bytes, rebuilt from the previous archive, " "$work/run.log" ||
  fail "the record does not say how the package came: $(cat "$work/run.log")"
fetched=$(sed -n 's/.*rebuilt from the previous archive, \([0-9]*\) of.*/\1/p' "$work/run.log")
[ "$fetched" -lt 600000 ] || fail "$fetched bytes fetched for one changed file of 400000"
# The archives, beside each package's lock file, which is never removed.
[ -z "$(ls -A "$host/Temp" | grep -v '^[A-Z]*\.zip$' | grep -v '^[A-Z]*\.zip\.lock$' || true)" ] ||
  fail "the download folder holds more than the archives: $(ls -a "$host/Temp")"

# The same again with the setting off: the whole archive, no range asked. The installed copies
# are made old again, so that the packages are offered once more.
touch -d '2001-01-01 00:00:00' "$upgrade/GESTIONE.exe" "$upgrade/MAGAZZINO.exe"
mkdir -p "$host/Temp" && cp "$work/previous.zip" "$host/Temp/GESTIONE.zip"
: >"$requests"
MORVANE_DIFFERENTIAL=0 run_client 1
expect_equal "exit status with the setting 0" 0 "$status"
cmp -s "$host/Temp/GESTIONE.zip" "$work/service/GESTIONE.zip" || fail "the whole archive is wrong"
! grep -q "Range:" "$requests" || fail "a range was asked with the setting 0: $(cat "$requests")"
grep -q "GESTIONE.zip: [0-9]* bytes, the whole archive" "$work/run.log" ||
  fail "the record does not say the package came whole"

# A slow line under the download's time limit: the range requests end at the limit as a cut
# whole download does, exit status 4, with the previous archive as it was and what arrived kept
# beside it for the next run. (10 KB a second, above the stall bound: the changed file alone
# would take forty seconds.)
touch -d '2001-01-01 00:00:00' "$upgrade/GESTIONE.exe" "$upgrade/MAGAZZINO.exe"
mkdir -p "$host/Temp" && cp "$work/previous.zip" "$host/Temp/GESTIONE.zip"
morvane_stop_service
morvane_start_service "$build" "$work/service" --fault /MorvaneFtp/GESTIONE.zip drip:2048:200
started=$(date +%s)
MORVANE_DOWNLOAD_TIME_LIMIT=3 run_client 1
took=$(( $(date +%s) - started ))
expect_equal "time limit: exit status" 4 "$status"
[ "$took" -lt 20 ] || fail "time limit: the run took $took s"
grep -q "^GET /MorvaneFtp/GESTIONE.zip Range: bytes=-16384$" "$requests" ||
  fail "time limit: the archive's end was not asked for: $(cat "$requests")"
grep -q "time limit of 3 s is spent" "$work/run.log" ||
  fail "time limit: the record does not say so: $(cat "$work/run.log")"
cmp -s "$host/Temp/GESTIONE.zip" "$work/previous.zip" ||
  fail "time limit: the previous archive was changed"
[ -f "$host/Temp/GESTIONE.zip.rebuild.record" ] ||
  fail "time limit: nothing was kept for the next run: $(ls -a "$host/Temp")"
echo "ok"
