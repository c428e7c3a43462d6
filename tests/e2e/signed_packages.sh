#!/usr/bin/env bash
# Unattended runs against signed packages, one case a row: the signature file is fetched after
# each archive and checked against every configured key before extraction; a refused package
# fails as a failed download does, and with no key set the requests are exactly those of an
# unsigned run.
source "$(dirname "$0")/e2e_lib.sh"
# The vendor signs on a machine of its own: under Wine, the build machine's tool.
sign_tool="${MORVANE_SIGN_TOOL:-$build/tools/morvane-sign/morvane-sign}"
[ -x "$sign_tool" ] || fail "no signing tool at $sign_tool"

# run_signed KEYS REQUIRED: the unattended client with those settings; its exit status in
# $status. A refused package fails as a failed download does, which ends an unattended run with
# status 4.
run_signed() {
  status=""
  (cd "$host" && MORVANE_PACKAGE_KEYS=$1 MORVANE_REQUIRE_SIGNATURES=$2 exec "$client" 1) \
    2>"$work/run.log" &
  local pid=$! _
  helper_pids+=("$pid")
  for _ in $(seq 1200); do
    if ! kill -0 "$pid" 2>/dev/null; then
      status=0
      wait "$pid" || status=$?
      return
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  fail "the client did not end: $(cat "$work/run.log")"
}

# flip_byte FILE OFFSET: the byte at OFFSET replaced by another one.
flip_byte() {
  local old new
  old=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  if [ "$old" = 65 ]; then new='B'; else new='A'; fi
  printf '%s' "$new" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

record_has() { grep -qF -- "$1" "$work/run.log" || fail "$case_name: the record lacks [$1]: $(cat "$work/run.log")"; }

unsigned_requests="GET /MorvaneFtp.asp?ID=DEMO&CODT=A
GET /MorvaneFtp/GESTIONE.zip
GET /MorvaneFtp.asp?ID=DEMO&CODT=L&TIPO=S&CODP=001
GET /MorvaneFtp/MAGAZZINO.zip
GET /MorvaneFtp.asp?ID=DEMO&CODT=L&TIPO=S&CODP=002"
signed_requests="GET /MorvaneFtp.asp?ID=DEMO&CODT=A
GET /MorvaneFtp/GESTIONE.zip
GET /MorvaneFtp/GESTIONE.zip.sig
GET /MorvaneFtp.asp?ID=DEMO&CODT=L&TIPO=S&CODP=001
GET /MorvaneFtp/MAGAZZINO.zip
GET /MorvaneFtp/MAGAZZINO.zip.sig
GET /MorvaneFtp.asp?ID=DEMO&CODT=L&TIPO=S&CODP=002"
refused_requests="GET /MorvaneFtp.asp?ID=DEMO&CODT=A
GET /MorvaneFtp/GESTIONE.zip
GET /MorvaneFtp/GESTIONE.zip.sig"
invalid="the signature is not valid for the archive with any of the"

# name | keys: own, other, other+own or none | required | change to the service's files |
# outcome: installed or refused | what the record says of GESTIONE
cases="no key set|none||none|unsigned|
valid for the one key|own|1|none|installed|Package GESTIONE: signature verified with key 1 of 1
two keys, the second signed it|other+own|1|none|installed|Package GESTIONE: signature verified with key 2 of 2
signed by another key|other||none|refused|$invalid 1 keys
another package's signature|own||swap|refused|the signature is for the package MAGAZZINO, not for GESTIONE
another package's archive and signature|own|1|swap-package|refused|the signature is for the package MAGAZZINO, not for GESTIONE
an older release's signature|own|1|other-date|refused|the signature is for the release of 01/10/2026, not for the one of 15/11/2026 that the list shows
code and date rewritten in the file|own|1|rewrite|refused|$invalid 1 keys
truncated signature|own||truncate|refused|is malformed: its signature holds 30 bytes, not the 64 of an Ed25519 signature
malformed base64|own||garble|refused|is malformed: its fourth line is not \"ed25519 \" and a signature in standard base64
the one-line form of a bare signature|own|1|bare|refused|is malformed: its first line is not \"morvane-package-signature 1\"
archive changed by one byte after signing|own|1|change-archive|refused|$invalid 1 keys
no signature file, signatures required|own|1|remove|refused|(HTTP 404) and signatures are required
no signature file, signatures not required|own||remove|installed|Package GESTIONE is not signed: there is no signature file"

while IFS='|' read -r case_name keys required change outcome says; do
  echo "case: $case_name"
  morvane_stop_service
  "$source_dir/tools/sample-installation/make-sample.sh" "$work" two-newer --sign "$sign_tool" >/dev/null
  host="$work/host"
  upgrade="$host/Upgrade"
  requests="$work/service/requests.log"
  "$sign_tool" keygen "$work/keys/other.key" >/dev/null
  own=$(cat "$work/keys/vendor.key.pub")
  other=$(cat "$work/keys/other.key.pub")
  case "$keys" in
    none) key_setting="" ;;
    own) key_setting=$own ;;
    other) key_setting=$other ;;
    other+own) key_setting="$other,$own" ;;
  esac
  sig="$work/service/GESTIONE.zip.sig"
  case "$change" in
    none) ;;
    swap) cp "$work/service/MAGAZZINO.zip.sig" "$sig" ;;
    # The signed archive of MAGAZZINO served as GESTIONE: installed, it would remove
    # GESTIONE.exe.
    swap-package) cp "$work/service/MAGAZZINO.zip" "$work/service/GESTIONE.zip"
                  cp "$work/service/MAGAZZINO.zip.sig" "$sig" ;;
    # The vendor's signature of this archive as the release of another day, replayed.
    other-date) "$sign_tool" sign "$work/keys/vendor.key" "$work/service/GESTIONE.zip" GESTIONE 01/10/2026 >/dev/null ;;
    rewrite) "$sign_tool" sign "$work/keys/vendor.key" "$work/service/GESTIONE.zip" MAGAZZINO 01/10/2026 >/dev/null
             sed -i 's/^code MAGAZZINO$/code GESTIONE/; s|^date 01/10/2026$|date 15/11/2026|' "$sig" ;;
    # The last 49 characters gone: 40 of base64 are left, 30 bytes.
    truncate) head -c -49 "$sig" > "$sig.cut" && mv "$sig.cut" "$sig" ;;
    garble) sed -i 's/^ed25519 .*/ed25519 not base64!/' "$sig" ;;
    bare) sed -n 's/^ed25519 //p' "$sig" > "$sig.bare" && mv "$sig.bare" "$sig" ;;
    change-archive) flip_byte "$work/service/GESTIONE.zip" 100 ;;
    remove) rm "$sig" ;;
  esac
  morvane_start_service "$build" "$work/service"
  run_signed "$key_setting" "$required"

  [ -z "$says" ] || record_has "$says"
  case "$outcome" in
    unsigned|installed)
      expect_equal "$case_name: exit status" 0 "$status"
      head -c 21 "$upgrade/GESTIONE.exe" | grep -q '^GESTIONE 15/11/2026' || fail "$case_name: GESTIONE was not installed"
      head -c 22 "$upgrade/MAGAZZINO.exe" | grep -q '^MAGAZZINO 02/12/2026' || fail "$case_name: MAGAZZINO was not installed"
      if [ "$outcome" = unsigned ]; then
        expect_equal "$case_name: requests" "$unsigned_requests" "$(cat "$requests")"
        grep -qi 'sign' "$work/run.log" && fail "$case_name: the record speaks of signatures: $(cat "$work/run.log")"
      else
        expect_equal "$case_name: requests" "$signed_requests" "$(cat "$requests")"
      fi
      expect_schedule_today 1
      ;;
    refused)
      expect_equal "$case_name: exit status" 4 "$status"
      record_has "Collegamento interrotto Ripetere"
      record_has "Package GESTIONE refused: "
      record_has "Errore durante il download di GESTIONE"
      grep -q 'Download GESTIONE completato' "$work/run.log" && fail "$case_name: the refused download counted as complete"
      grep -q 'Scompattamento' "$work/run.log" && fail "$case_name: a refused package reached the extraction"
      [ ! -e "$host/Temp/GESTIONE.zip" ] || fail "$case_name: the refused archive was kept"
      expect_equal "$case_name: GESTIONE.exe" "old GESTIONE" "$(tr -d '\r' < "$upgrade/GESTIONE.exe")"
      [ ! -e "$upgrade/Report" ] || fail "$case_name: files of the refused package were installed"
      expect_equal "$case_name: requests" "$refused_requests" "$(cat "$requests")"
      [ ! -e "$upgrade/AutoUpdate.set" ] || fail "$case_name: the schedule was written after a refusal"
      ;;
  esac
done <<< "$cases"

# What is extracted is what was checked: a run held before each extraction, and GESTIONE's
# download replaced in the meantime by an archive of the attacker's (a GESTIONE.exe of its
# own). Under Wine the client holds the checked file with Windows' share modes, which a Linux
# process replacing it does not meet; Windows' own processes do. The hold before each
# extraction is a test switch: this case runs the program that has them, when it is built.
if [ "${MORVANE_SAMPLE_WINDOWS_PATHS:-}" != 1 ] && [ -z "${MORVANE_TEST_CLIENT:-}" ]; then
  echo "case skipped: the held extraction needs morvane-update-test (MORVANE_TEST_HOOKS)"
elif [ "${MORVANE_SAMPLE_WINDOWS_PATHS:-}" != 1 ]; then
  case_name="download replaced between its check and its extraction"
  echo "case: $case_name"
  morvane_stop_service
  "$source_dir/tools/sample-installation/make-sample.sh" "$work" two-newer --sign "$sign_tool" >/dev/null
  host="$work/host"
  upgrade="$host/Upgrade"
  mkdir -p "$work/evil"
  printf 'EVIL\r\n' > "$work/evil/GESTIONE.exe"
  (cd "$work/evil" && zip -q "$work/evil.zip" GESTIONE.exe)
  release="$work/release"
  rm -f "$release"
  morvane_start_service "$build" "$work/service"
  (cd "$host" && MORVANE_PACKAGE_KEYS=$(cat "$work/keys/vendor.key.pub") MORVANE_REQUIRE_SIGNATURES=1 \
     MORVANE_TEST_HOLD_EXTRACTION=$release exec "$MORVANE_TEST_CLIENT" 1) 2>"$work/run.log" &
  pid=$!
  wait_in_record "$work/run.log" "Package GESTIONE: signature verified with key 1 of 1" "$pid"
  mv -f "$work/evil.zip" "$host/Temp/GESTIONE.zip"
  touch "$release"
  wait_in_record "$work/run.log" "Package MAGAZZINO: signature verified with key 1 of 1" "$pid"
  touch "$release"
  status=0
  wait "$pid" || status=$?
  expect_equal "$case_name: exit status" 0 "$status"
  head -c 21 "$upgrade/GESTIONE.exe" | grep -q '^GESTIONE 15/11/2026' || fail "$case_name: GESTIONE.exe is not the signed one: $(head -c 40 "$upgrade/GESTIONE.exe")"
  head -c 22 "$upgrade/MAGAZZINO.exe" | grep -q '^MAGAZZINO 02/12/2026' || fail "$case_name: MAGAZZINO was not installed"
  ls -a "$host/Temp" | grep -q '^\.morvane-checked-' && fail "$case_name: a copy of the check stayed behind: $(ls -a "$host/Temp")"
fi
echo "ok"
