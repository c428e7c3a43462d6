#!/usr/bin/env bash
# Unattended run whose first archive holds an entry that climbs out of the upgrade folder:
# exit status 3, and the upgrade folder exactly as it was (nothing of the archive written,
# not even its good entries).
source "$(dirname "$0")/e2e_lib.sh"
command -v python3 >/dev/null || { echo "SKIP: python3 is needed to write the hostile archive"; exit 77; }
sample two-newer
python3 - "$work/service/GESTIONE.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("GESTIONE.exe", "GESTIONE nuovo\r\n")
    z.writestr("Report/mensile.rpt", "nuovo\r\n")
    z.writestr("../fuori.txt", "fuori dalla cartella\r\n")
PY
before=$(folder_state "$upgrade")
run_client 1

expect_equal "exit status" 3 "$status"
expect_equal "upgrade folder" "$before" "$(folder_state "$upgrade")"
[ ! -e "$host/fuori.txt" ] || fail "the climbing entry was written beside the upgrade folder"
grep -q 'Scompattamento GESTIONE NON Eseguito' "$work/run.log" \
  || fail "the record lacks the failed install: $(cat "$work/run.log")"
echo "ok"
