#!/usr/bin/env bash
# The real executable, unattended, starting on a staging folder that somebody else prepared: a
# sound journal whose staged file lies behind a sub-folder planted as a link to a folder
# outside, or in a staging folder open to others. The start moves nothing from outside into
# the upgrade folder, sets the folder aside, says so in the record, and the run goes on. Of
# the folders set aside only the newest is kept.
source "$(dirname "$0")/e2e_lib.sh"

rm -rf "$work"
mkdir -p "$work/service"
printf '# name\tlocal file\tcode\tdate\ttime\tsize\tdetails\tarchive\n' > "$work/service/manifest.tsv"
morvane_start_service "$build" "$work/service"

host="$work/host"
upgrade="$host/Upgrade"
outside="$work/outside"
line=""
for f in "Morvane" "3.0" "$host" "IT" "C:" "Standard" "$host" "" "0" "1" "Magazzino" "EUR" \
         "" "" "01/01/2010" "" "A4" "Fine"; do line+="\"$f\","; done

for planted in link open; do
  rm -rf "$host" "$outside"
  mkdir -p "$host/Set" "$upgrade" "$outside"
  printf '%s\r\n' "${line%,}" > "$host/Set/Workspace.set"
  printf '"DEMO7781","Installazione"\r\n' > "$upgrade/Uid.set"
  printf 'a file outside\n' > "$outside/5"
  staging="$upgrade/.morvane-staging"
  mkdir -m 700 "$staging"
  for i in 0 1 2 3 4 5 6 7 8 9; do mkdir -m 700 "$staging/$i"; done
  if [ "$planted" = link ]; then
    rmdir "$staging/5"
    ln -s "$outside" "$staging/5"
  else
    printf 'staged by somebody\n' > "$staging/5/5"
    chmod 755 "$staging"
  fi
  # In the journal's earlier form, which is still read.
  printf 'morvane install journal 1\nforward\npackage\tPKG.zip\nentry\t5\t-\tstolen.txt\nend\t1\n' > "$staging/journal"

  run_client 1
  expect_equal "$planted: the run's status" 0 "$status"
  [ ! -e "$upgrade/stolen.txt" ] && [ ! -L "$upgrade/stolen.txt" ] || fail "$planted: a file was moved into the upgrade folder"
  expect_equal "$planted: the file outside" "a file outside" "$(cat "$outside/5")"
  [ ! -e "$staging" ] || fail "$planted: the staging folder is still in use"
  grep -q 'is not acted on' "$work/run.log" || fail "$planted: the record does not say the folder was not acted on"
  ! grep -q 'TIPO=S' "$work/service/requests.log" || fail "$planted: an install was reported"
  grep -q 'No Aggiornamento' "$work/run.log" || fail "$planted: the run did not go on to its check"
  echo "ok: $planted"
done

# A staging folder set aside is kept for someone to look at, the newest one only: another one
# with a journal cut short replaces the one set aside before.
mkdir -m 700 "$staging"
for i in 0 1 2 3 4 5 6 7 8 9; do mkdir -m 700 "$staging/$i"; done
printf 'morvane install journal 1\nforward\n' > "$staging/journal"
run_client 1
expect_equal "the run after a journal cut short" 0 "$status"
aside=$(find "$upgrade" -maxdepth 1 -name '.morvane-staging-damaged-*')
expect_equal "staging folders set aside" 1 "$(printf '%s\n' "$aside" | grep -c .)"
expect_equal "the one kept" "morvane install journal 1"$'\n'"forward" "$(cat "$aside/journal")"
echo "ok"
