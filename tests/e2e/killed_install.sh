#!/usr/bin/env bash
# The real executable, unattended, killed at named moments of a many-file install (just
# before the download, in the middle of it, during the extraction, among the moves into place, after them, while
# the replaced files are removed, and while a later start finishes the install): after the
# next run every file of the package is new, nothing is left in the staging folder, and the
# record says what the start-up did. Before that run, a kill among the moves leaves the
# journal that the next start carries out.
source "$(dirname "$0")/e2e_lib.sh"

files=240
template="$work/template"

# The template: a host installation with the old version of BIG and the service offering the
# new one, whose first entry is the file that the check compares.
make_template() {
  rm -rf "$template"
  mkdir -p "$template/host/Set" "$template/host/Upgrade" "$template/service" "$template/src"
  local line="" f
  for f in "Morvane" "3.0" "@HOST@" "IT" "C:" "Standard" "@HOST@" "" "0" "1" "Magazzino" "EUR" \
           "" "" "01/01/2010" "" "A4" "Fine"; do line+="\"$f\","; done
  printf '%s\r\n' "${line%,}" > "$template/host/Set/Workspace.set"
  printf '"DEMO7781","Installazione"\r\n' > "$template/host/Upgrade/Uid.set"
  local names=(BIG.exe)
  local i
  for ((i = 1; i < files; i++)); do names+=("Dati/Parte$((i % 12))/f$i.dat"); done
  for f in "${names[@]}"; do
    mkdir -p "$template/src/$(dirname "$f")" "$template/host/Upgrade/$(dirname "$f")"
    { printf 'new %s\n' "$f"; head -c 3000 /dev/urandom | od -An -tx1; } > "$template/src/$f"
    touch -d "2026-11-15 10:15:00" "$template/src/$f"
    printf 'old %s\n' "$f" > "$template/host/Upgrade/$f"
    touch -d "2025-03-01 09:00:00" "$template/host/Upgrade/$f"
  done
  (cd "$template/src" && zip -q -X "$template/service/BIG.zip" "${names[@]}")
  printf 'Pacchetto BIG\r\n' > "$template/service/BIG.txt"
  printf '# name\tlocal file\tcode\tdate\ttime\tsize\tdetails\tarchive\n' > "$template/service/manifest.tsv"
  printf 'BIG\tBIG.exe\t001\t15/11/2026\t10:15:00\t\tBIG.txt\tBIG.zip\n' >> "$template/service/manifest.tsv"
  printf '%s\n' "${names[@]}" > "$template/names"
}

# fresh: a new copy of the template as the test's host installation, its service started.
fresh() {
  morvane_stop_service
  rm -rf "$work/case"
  cp -a "$template" "$work/case"
  host="$work/case/host"
  upgrade="$host/Upgrade"
  sed -i "s#@HOST@#$host#g" "$host/Set/Workspace.set"
  morvane_start_service "$build" "$work/case/service"
}

# Every file of the package is the new one.
expect_all_new() {
  local f bad=0
  while read -r f; do
    head -n 1 "$upgrade/$f" | grep -qx "new $f" || { bad=$((bad + 1)); echo "not new: $f" >&2; }
  done < "$template/names"
  [ "$bad" = 0 ] || fail "$1: $bad files are not new"
  [ ! -e "$upgrade/.morvane-staging" ] || fail "$1: the staging folder was left"
}

# How many files of the package are new now.
count_new() {
  local f n=0
  while read -r f; do head -n 1 "$upgrade/$f" | grep -qx "new $f" && n=$((n + 1)); done < "$template/names"
  echo "$n"
}

make_template

# step  whether the kill leaves a journal for the next start
cases="download:no extract-entry:1:no extract-entry:120:no journal:yes place:1:yes place:2:yes
place:120:yes place:$files:yes placed:yes clean-up:no"
for c in $cases; do
  step=${c%:*}
  journal=${c##*:}
  fresh
  MORVANE_TEST_KILL_AT=$step run_client 1
  expect_equal "$step: the killed run's status" 137 "$status"
  if [ "$journal" = yes ]; then
    [ -f "$upgrade/.morvane-staging/journal" ] || fail "$step: no journal after the kill"
  else
    [ ! -e "$upgrade/.morvane-staging/journal" ] || fail "$step: a journal before the first move"
  fi
  new_before=$(count_new)
  case $step in
    download|extract-entry*|journal) expect_equal "$step: new files before the next run" 0 "$new_before" ;;
    place:120) [ "$new_before" -gt 0 ] && [ "$new_before" -lt "$files" ] ||
                 fail "$step: the kill did not land among the moves ($new_before new)" ;;
  esac

  run_client 1
  expect_equal "$step: the next run's status" 0 "$status"
  expect_all_new "$step"
  if [ "$step" = clean-up ]; then
    grep -q 'Removed a staging folder left without a journal' "$work/run.log" ||
      fail "$step: the record does not say that the staging folder was removed"
    grep -q 'No Aggiornamento' "$work/run.log" || fail "$step: the installed package was offered again"
  elif [ "$journal" = yes ]; then
    grep -q 'The install of BIG.zip that a run left among its moves was finished' "$work/run.log" ||
      fail "$step: the record does not say that the install was finished"
    grep -q 'No Aggiornamento' "$work/run.log" || fail "$step: the finished package was offered again"
  else
    grep -q 'Scompattamento BIG Eseguito' "$work/run.log" || fail "$step: the next run did not install"
  fi
  # The install is reported once: by the start that finished it, or by the run that made it.
  # A kill after the journal went (clean-up) comes before the report, which is then never sent.
  reports=$(grep -c 'TIPO=S&CODP=001' "$work/case/service/requests.log" || true)
  expect_equal "$step: install reports" "$([ "$step" = clean-up ] && echo 0 || echo 1)" "$reports"
  echo "ok: killed at $step"
done

# A package that no longer ships its old program file BIG.exe (the check compares another of
# its files): the install removes BIG.exe after the moves, under the journal. Killed after the
# moves, before or after that removal, the next start finishes it: BIG.exe is gone.
for step in placed removed; do
  fresh
  morvane_stop_service
  rm -f "$work/case/service/BIG.zip"
  (cd "$template/src" && grep -vx 'BIG.exe' "$template/names" | zip -q -X "$work/case/service/BIG.zip" -@)
  sed -i 's#\tBIG.exe\t#\tDati/Parte1/f1.dat\t#' "$work/case/service/manifest.tsv"
  morvane_start_service "$build" "$work/case/service"
  MORVANE_TEST_KILL_AT=$step run_client 1
  expect_equal "$step, old program: the killed run's status" 137 "$status"
  [ -f "$upgrade/.morvane-staging/journal" ] || fail "$step, old program: no journal after the kill"
  if [ "$step" = placed ]; then
    [ -f "$upgrade/BIG.exe" ] || fail "$step, old program: BIG.exe went before the kill"
  fi
  run_client 1
  expect_equal "$step, old program: the next run's status" 0 "$status"
  [ ! -e "$upgrade/BIG.exe" ] || fail "$step, old program: the old program file was left for good"
  [ ! -e "$upgrade/.morvane-staging" ] || fail "$step, old program: the staging folder was left"
  head -n 1 "$upgrade/Dati/Parte1/f1.dat" | grep -qx 'new Dati/Parte1/f1.dat' ||
    fail "$step, old program: the package is not installed"
  grep -q 'No Aggiornamento' "$work/run.log" || fail "$step, old program: the package was offered again"
  if [ "$step" = placed ]; then
    grep -q 'removed "BIG.exe"' "$work/run.log" || fail "$step, old program: the record does not say BIG.exe was removed"
  fi
  expect_equal "$step, old program: install reports" 1 \
    "$(grep -c 'TIPO=S&CODP=001' "$work/case/service/requests.log" || true)"
  echo "ok: killed at $step, the old program file removed by the next start"
done

# Killed from outside in the middle of the transfer: the service drips the archive (it would
# take minutes), and the kill comes once the request for it was made and the download's file
# exists (a partial download is kept in a private folder of Temp, for the next run to resume).
fresh
morvane_stop_service
morvane_start_service "$build" "$work/case/service" --fault /MorvaneFtp/BIG.zip drip:512:100
(cd "$host" && exec "$client" 1) 2>"$work/run.log" &
client_pid=$!
arrived=no
for _ in $(seq 2400); do
  if grep -q '^GET /MorvaneFtp/BIG.zip' "$work/case/service/requests.log" 2>/dev/null &&
     [ -n "$(find "$host/Temp" -maxdepth 2 -name 'BIG.zip*' 2>/dev/null)" ]; then
    arrived=yes
    break
  fi
  kill -0 "$client_pid" 2>/dev/null || break
  sleep 0.05
done
kill -KILL "$client_pid" 2>/dev/null || true
wait "$client_pid" 2>/dev/null || true
expect_equal "the transfer began" yes "$arrived"
expect_equal "new files after a kill during the download" 0 "$(count_new)"
morvane_stop_service
morvane_start_service "$build" "$work/case/service"
run_client 1
expect_equal "the run after a kill during the download" 0 "$status"
expect_all_new "killed during the download"
echo "ok: killed during the download"

# Killed among the moves, then killed again while the next start finishes them: the start
# after that finishes what is left.
fresh
MORVANE_TEST_KILL_AT=place:100 run_client 1
expect_equal "first kill" 137 "$status"
MORVANE_TEST_KILL_AT=recover-place:50 run_client 1
expect_equal "second kill, in the recovery" 137 "$status"
[ -f "$upgrade/.morvane-staging/journal" ] || fail "the journal went with the second kill"
run_client 1
expect_equal "the run after two kills" 0 "$status"
expect_all_new "two kills"
grep -q 'files moved into place, [1-9][0-9]* were in place already' "$work/run.log" ||
  fail "the record does not count the files placed before"
echo "ok: killed again during the recovery"
echo "ok"
