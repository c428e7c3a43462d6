#!/usr/bin/env bash
# Builds a sample host installation and the status service folder that offers it packages.
#
#   make-sample.sh DIR [SCENARIO] [--sign TOOL]
#
# DIR/host     the host installation: Set/Workspace.set, Upgrade/Uid.set, local copies in
#              Upgrade/. The update client runs with DIR/host as its current directory, which
#              is also WorkRoot, so the downloads land in DIR/host/Temp.
# DIR/service  manifest.tsv, the package archives and their details texts, for
#              morvane-status-service.
#
# SCENARIO     demo (default): three newer packages, one of them with a special code, and one
#                              package as current as its local copy;
#              two-newer:      two newer packages and one current;
#              nothing-newer:  only the current package.
# --sign TOOL  makes a vendor key pair with TOOL (morvane-sign) in DIR/keys (vendor.key, and the
#              public key to set as MORVANE_PACKAGE_KEYS in vendor.key.pub) and signs every
#              archive with it: DIR/service/<code>.zip.sig.
# Anything already in DIR is replaced. With MORVANE_SAMPLE_WINDOWS_PATHS=1, Workspace.set names
# the roots as a Windows program under Wine sees them ("Z:\work\...\host").
set -euo pipefail

usage="usage: make-sample.sh DIR [demo|two-newer|nothing-newer] [--sign TOOL]"
dir=${1:?$usage}
scenario=${2:-demo}
case "$scenario" in demo|two-newer|nothing-newer) ;; *) echo "unknown scenario: $scenario" >&2; exit 2 ;; esac
sign_tool=""
if [ $# -gt 2 ]; then
  [ "$3" = --sign ] && [ $# -eq 4 ] || { echo "$usage" >&2; exit 2; }
  sign_tool=$4
  [ -x "$sign_tool" ] || { echo "not an executable: $sign_tool" >&2; exit 2; }
fi

rm -rf "$dir"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
host="$dir/host"
service="$dir/service"
mkdir -p "$host/Set" "$host/Upgrade" "$service"
if [ -n "$sign_tool" ]; then
  mkdir -p "$dir/keys"
  "$sign_tool" keygen "$dir/keys/vendor.key" >/dev/null
fi

# The host writes its settings with quoted text fields separated by commas, CR LF at the end.
root=$host
if [ "${MORVANE_SAMPLE_WINDOWS_PATHS:-}" = 1 ]; then root="Z:${host//\//\\}"; fi
fields=("Morvane" "3.0" "$root" "IT" "C:" "Standard" "$root" "" "0" "1" "Magazzino" "EUR"
        "" "" "01/01/2010" "" "A4" "Fine")
line=""
for f in "${fields[@]}"; do line+="\"$f\","; done
printf '%s\r\n' "${line%,}" > "$host/Set/Workspace.set"
printf '"DEMO7781","Installazione dimostrativa"\r\n' > "$host/Upgrade/Uid.set"

# stamp FILE "YYYY-MM-DD hh:mm:ss": the local modification time the check stage compares.
stamp() { touch -d "$2" "$1"; }

# package CODE NAME DATE(dd/mm/yyyy) TIME(hh:mm:ss) FILE...: an archive CODE.zip whose files
# carry the package's date and time, so that once installed they count as current.
package() {
  local code=$1 name=$2 date=$3 time=$4
  shift 4
  local iso="${date:6:4}-${date:3:2}-${date:0:2} $time"
  local src="$dir/build-$name"
  mkdir -p "$src"
  local f
  for f in "$@"; do
    mkdir -p "$src/$(dirname "$f")"
    printf '%s %s, file %s\r\n' "$name" "$date" "$f" > "$src/$f"
    # Some bulk so the archive has a size worth a progress bar.
    head -c 200000 /dev/urandom | od -An -tx1 >> "$src/$f"
    stamp "$src/$f" "$iso"
  done
  find "$src" -type d -exec touch -d "$iso" {} +
  (cd "$src" && zip -q -r -X "$service/$name.zip" .)
  rm -rf "$src"
  [ -z "$sign_tool" ] || "$sign_tool" sign "$dir/keys/vendor.key" "$service/$name.zip" "$name" "$date" >/dev/null
  printf 'Pacchetto %s del %s\r\n\r\nNovita:\r\n- correzioni e miglioramenti\r\n- file: %s\r\n' \
    "$name" "$date" "$*" > "$service/$name.txt"
  printf '%s\t%s\t%s\t%s\t%s\t\t%s\t%s\n' "$name" "$name.exe" "$code" "$date" "$time" \
    "$name.txt" "$name.zip" >> "$service/manifest.tsv"
}

printf '# name\tlocal file\tcode\tdate\ttime\tsize\tdetails\tarchive\n' > "$service/manifest.tsv"

if [ "$scenario" != nothing-newer ]; then
  package 001 GESTIONE 15/11/2026 10:15:00 GESTIONE.exe Report/mensile.rpt Report/Modelli/fattura.rpt
  package 002 MAGAZZINO 02/12/2026 08:30:00 MAGAZZINO.exe Dati/articoli.dat
  # Older local copies of the two.
  printf 'old GESTIONE\r\n' > "$host/Upgrade/GESTIONE.exe"; stamp "$host/Upgrade/GESTIONE.exe" "2025-03-01 09:00:00"
  printf 'old MAGAZZINO\r\n' > "$host/Upgrade/MAGAZZINO.exe"; stamp "$host/Upgrade/MAGAZZINO.exe" "2026-12-02 08:00:00"
fi
if [ "$scenario" = demo ]; then
  # A special code: once installed the operator is told to restart Morvane.
  package 010 MORVANE 10/12/2026 18:00:00 MORVANE.exe Lingue/it.lng
fi
# As current as its local copy: not offered.
package 003 CONTABILITA 01/10/2026 12:00:00 CONTABILITA.exe
printf 'CONTABILITA in place\r\n' > "$host/Upgrade/CONTABILITA.exe"
stamp "$host/Upgrade/CONTABILITA.exe" "2026-10-01 12:00:00"

echo "$dir"
