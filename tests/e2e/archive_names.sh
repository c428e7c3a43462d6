#!/usr/bin/env bash
# Unattended run on an archive whose names were written as the workstations' Windows tools
# write them: a name in the OEM code page without the UTF-8 flag (850: 0xD4 is "È"), a name
# whose central directory separates folders with "\" and whose local header with "/" (IZArc),
# and one folder spelled two ways (Stampe, STAMPE). Each entry installs where the host
# platform's own extraction puts it.
source "$(dirname "$0")/e2e_lib.sh"
command -v python3 >/dev/null || { echo "SKIP: python3 is needed to write the archive"; exit 77; }
sample two-newer
python3 - "$work/service/GESTIONE.zip" <<'PY'
import sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path, "w") as z:
    for n, name in enumerate(["GESTIONE.exe", "PERCHX.txt", "Report/mese.rpt", "Stampe/a.txt",
                              "STAMPE/b.txt"]):
        info = zipfile.ZipInfo(name, (2026, 11, 15, 10, 15, 0))
        info.create_system = 0  # MS-DOS, as Windows tools write
        z.writestr(info, "file %d\r\n" % n)
data = open(path, "rb").read()
# The code page byte in both records, without the UTF-8 flag; "\" in the central directory only.
data = data.replace(b"PERCHX.txt", b"PERCH\xd4.txt")
central = data.rindex(b"Report/mese.rpt")
data = data[:central] + b"Report\\mese.rpt" + data[central + len(b"Report/mese.rpt"):]
open(path, "wb").write(data)
PY
run_client 1

expect_equal "exit status" 0 "$status"
grep -q 'Scompattamento GESTIONE Eseguito' "$work/run.log" \
  || fail "the record lacks the install: $(cat "$work/run.log")"
for f in "Report/mese.rpt" "Stampe/a.txt" "Stampe/b.txt"; do
  [ -f "$upgrade/$f" ] || fail "$f was not installed: $(cd "$upgrade" && find . | sort)"
done
# The Windows program reads the name in the system's OEM code page, which under Wine is that
# of the host's locale (437 without one; an Italian locale gives 850 only where the host has
# it, since Wine writes the Unix name in that locale's character set). There the system's
# conversion is tested by the extractor's tests; here the Linux program's own.
if [ "${MORVANE_SAMPLE_WINDOWS_PATHS:-}" != 1 ]; then
  [ -f "$upgrade/PERCHÈ.txt" ] || fail "PERCHÈ.txt was not installed: $(cd "$upgrade" && find . | sort)"
  [ ! -e "$upgrade/PERCH╘.txt" ] || fail "the name was read in code page 437"
fi
[ -z "$(ls "$upgrade" | grep -x STAMPE)" ] || fail "a second folder STAMPE was made"
echo "ok"
