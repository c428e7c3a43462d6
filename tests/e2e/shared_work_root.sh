#!/usr/bin/env bash
# Two host installations that share one work root (one Temp folder, one partial download
# folder) updated unattended at the same moment, against one status service that drips its
# packages: neither run writes into the other's download, both install every package and end
# with status 0, and the one that came second says in its record that it waited.
source "$(dirname "$0")/e2e_lib.sh"
sample two-newer
first="$host"
second="$work/second"
shared="$work/shared-work"
rm -rf "$second" "$shared"
mkdir -p "$shared/Temp"
cp -a "$first" "$second"
# Field 3 stays each installation's own root; field 7, the work root, becomes the shared one.
# (Literal text replacement: under Wine the roots are Windows paths, full of "\".)
old_root="\"$(client_path "$first")\""
for h in "$first" "$second"; do
  ws=$(cat "$h/Set/Workspace.set")
  before_root=${ws%%"$old_root"*}
  after_root=${ws#*"$old_root"}
  after_root=${after_root/"$old_root"/"\"$(client_path "$shared")\""}
  printf '%s\n' "$before_root\"$(client_path "$h")\"$after_root" > "$h/Set/Workspace.set"
  grep -qF "\"$(client_path "$h")\",\"IT\",\"C:\",\"Standard\",\"$(client_path "$shared")\"" "$h/Set/Workspace.set" \
    || fail "the roots of $h were not set: $(cat "$h/Set/Workspace.set")"
done

# Each package takes a second or two to drip in, so the two downloads meet.
morvane_stop_service
morvane_start_service "$build" "$work/service" \
  --fault /MorvaneFtp/GESTIONE.zip drip:16384:40 --fault /MorvaneFtp/MAGAZZINO.zip drip:16384:40

(cd "$first" && exec "$client" 1) 2>"$work/first.log" &
first_pid=$!
helper_pids+=("$first_pid")
(cd "$second" && exec "$client" 1) 2>"$work/second.log" &
second_pid=$!
helper_pids+=("$second_pid")
first_status=0
wait "$first_pid" || first_status=$?
second_status=0
wait "$second_pid" || second_status=$?

expect_equal "the first run's status ($(cat "$work/first.log"))" 0 "$first_status"
expect_equal "the second run's status ($(cat "$work/second.log"))" 0 "$second_status"
for h in "$first" "$second"; do
  head -c 21 "$h/Upgrade/GESTIONE.exe" | grep -q '^GESTIONE 15/11/2026' || fail "GESTIONE was not installed in $h"
  head -c 22 "$h/Upgrade/MAGAZZINO.exe" | grep -q '^MAGAZZINO 02/12/2026' || fail "MAGAZZINO was not installed in $h"
  [ -f "$h/Upgrade/Dati/articoli.dat" ] || fail "MAGAZZINO's data file is missing in $h"
done
# Each run downloaded each package once, whole: none was cut by the other's bytes.
for code in GESTIONE MAGAZZINO; do
  expect_equal "requests for $code.zip" 2 "$(grep -c "^GET /MorvaneFtp/$code.zip" "$requests")"
done
! grep -q 'interrupted\|failed' "$work/first.log" "$work/second.log" \
  || fail "a download was cut: $(cat "$work/first.log" "$work/second.log")"
grep -q 'Waiting for the download of GESTIONE' "$work/first.log" "$work/second.log" \
  || fail "neither record says that it waited: $(cat "$work/first.log" "$work/second.log")"
echo ok
