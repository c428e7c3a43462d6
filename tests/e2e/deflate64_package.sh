#!/usr/bin/env bash
# Unattended run whose first package was written with Deflate64, as Windows' compressed
# folders write large archives (the archive 7-Zip made, kept with the extraction tests): it
# is installed with its folders and times, and the run goes on to the next package.
source "$(dirname "$0")/e2e_lib.sh"
sample two-newer
cp "$source_dir/tests/extract/libzip/data/deflate64_7zip.zip" "$work/service/GESTIONE.zip"
run_client 1

expect_equal "exit status" 0 "$status"
expect_equal "Dati/archivio.dat" \
  "ebc03cee8d7b67bba2689f60a344ba5bf08f7f0129ef643f1c3b0ff378caa390" \
  "$(sha256sum < "$upgrade/Dati/archivio.dat" | cut -d ' ' -f 1)"
expect_equal "Leggimi.txt" "Aggiornamento del programma Morvane." \
  "$(head -n 1 "$upgrade/Leggimi.txt" | tr -d '\r')"
expect_equal "time of Leggimi.txt" "$(date -d '@1610267400' '+%Y-%m-%d %H:%M:%S')" \
  "$(mtime_of "$upgrade/Leggimi.txt")"
grep -q 'Scompattamento GESTIONE Eseguito' "$work/run.log" \
  || fail "the record lacks the install of GESTIONE: $(cat "$work/run.log")"
grep -q 'Scompattamento MAGAZZINO Eseguito' "$work/run.log" \
  || fail "the record lacks the install of MAGAZZINO"
[ -z "$(find "$upgrade" -name '.morvane-staging*')" ] || fail "a staging folder was left behind"
echo "ok"
