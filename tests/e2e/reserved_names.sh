#!/usr/bin/env bash
# Unattended run whose archive names the program's own files at the top of the upgrade folder:
# the run lock it holds (in another letter case too) and the folder of replaced files. The
# package is refused before anything is written (status 3): the held lock stays the very
# file it was, and the upgrade folder is as it was.
source "$(dirname "$0")/e2e_lib.sh"
command -v python3 >/dev/null || { echo "SKIP: python3 is needed to write the hostile archive"; exit 77; }
sample two-newer
lock="$upgrade/.morvane-update.lock"
: > "$lock"
for entries in ".morvane-update.lock" ".MORVANE-Update.Lock" ".morvane-removed/GESTIONE.exe"; do
  python3 - "$work/service/GESTIONE.zip" "$entries" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("GESTIONE.exe", "GESTIONE nuovo\r\n")
    z.writestr(sys.argv[2], "preso dal pacchetto\r\n")
PY
  before=$(folder_state "$upgrade")
  lock_before=$(stat -c '%i %s' "$lock")
  run_client 1

  expect_equal "exit status with $entries" 3 "$status"
  expect_equal "the lock file with $entries" "$lock_before" "$(stat -c '%i %s' "$lock")"
  expect_equal "upgrade folder with $entries" "$before" "$(folder_state "$upgrade")"
  [ ! -e "$upgrade/.morvane-removed" ] || fail "$entries: the folder of replaced files was made"
  grep -q 'Scompattamento GESTIONE NON Eseguito' "$work/run.log" \
    || fail "$entries: the record lacks the failed install: $(cat "$work/run.log")"
  grep -q 'that the program keeps for its own files' "$work/run.log" \
    || fail "$entries: the record lacks the reason: $(cat "$work/run.log")"
done
echo "ok"
