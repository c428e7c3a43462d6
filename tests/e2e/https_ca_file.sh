#!/usr/bin/env bash
# https verified against the CaFile setting (MORVANE_CA_FILE) at https://localhost, through a
# TLS front of the local status service: with the CA that signed the server's certificate the
# packages install; with another CA the download is refused, nothing is installed and the
# record says why.
source "$(dirname "$0")/e2e_lib.sh"
for tool in openssl python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is needed for the certificates and the TLS front"; exit 77; }
done

# Kept beside the test folder, which every sample replaces.
certs="$work.certs"

make_certificates() {
  local d=$certs
  rm -rf "$d"; mkdir -p "$d"
  for ca in trusted other; do
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Morvane test CA $ca" \
      -keyout "$d/$ca-ca.key" -out "$d/$ca-ca.pem" 2>/dev/null
  done
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$d/server.key" -out "$d/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' >"$d/ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/trusted-ca.pem" -CAkey "$d/trusted-ca.key" \
    -CAcreateserial -days 2 -extfile "$d/ext" -out "$d/server.pem" 2>/dev/null
}

# https_sample: a fresh sample whose service is reached through the TLS front.
https_sample() {
  morvane_stop_service
  sample two-newer
  plain_port=$(service_port)
  start_helper "$work/tls.port" python3 "$source_dir/tests/e2e/helpers/tls_front.py" \
    "$plain_port" "$certs/server.pem" "$certs/server.key" "$work/tls.port"
  export MORVANE_QUERY_SERVICE_URL="https://localhost:$helper_port/MorvaneFtp.asp"
  export MORVANE_DOWNLOAD_BASE_URL="https://localhost:$helper_port/MorvaneFtp/"
}

mkdir -p "$work"
make_certificates
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY

https_sample
export MORVANE_CA_FILE=$(client_path "$certs/trusted-ca.pem")
run_client_or_stop 1
expect_equal "exit status with the signing CA" 0 "$status"
head -c 21 "$upgrade/GESTIONE.exe" | grep -q '^GESTIONE 15/11/2026' || fail "GESTIONE was not installed over https: $(cat "$work/run.log")"
grep -q 'GET /MorvaneFtp/MAGAZZINO.zip' "$requests" || fail "MAGAZZINO was not downloaded"

https_sample
before=$(folder_state "$upgrade")
export MORVANE_CA_FILE=$(client_path "$certs/other-ca.pem")
# Only the downloads go over https here, so that the run reaches them and ends by itself.
export MORVANE_QUERY_SERVICE_URL="http://127.0.0.1:$plain_port/MorvaneFtp.asp"
# A failed download leaves an unattended run waiting, as an interrupted one: it is stopped
# once its record says so.
(cd "$host" && exec "$client" 1) 2>"$work/run.log" &
client_pid=$!
helper_pids+=("$client_pid")
wait_in_record "$work/run.log" 'Collegamento interrotto Ripetere' "$client_pid"
kill_tree "$client_pid"
wait "$client_pid" 2>/dev/null || true
expect_equal "upgrade folder with another CA" "$before" "$(folder_state "$upgrade")"
grep -q 'Errore durante il download di GESTIONE' "$work/run.log" \
  || fail "the record lacks the refused download: $(cat "$work/run.log")"
grep -q 'SSL peer certificate or SSH remote key was not OK' "$work/run.log" \
  || fail "the record does not say the certificate was refused: $(cat "$work/run.log")"
echo "ok"
