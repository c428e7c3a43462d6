#!/usr/bin/env bash
# Installs what is missing, builds, and runs a whole update run of the client in a sample host
# installation against the local status service on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
morvane_install_packages
morvane_build build -DMORVANE_LOGIC_ONLY=OFF

demo=$PWD/build/demo
tools/sample-installation/make-sample.sh "$demo" demo >/dev/null

# The service prints the free port it took on its first line.
service_out=$(mktemp)
build/tools/status-service/morvane-status-service "$demo/service" 0 >"$service_out" 2>"$demo/service.err" &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; rm -f "$service_out"' EXIT
for _ in $(seq 100); do
  [ -s "$service_out" ] && break
  sleep 0.05
done
port=$(head -n 1 "$service_out")
[ -n "$port" ] || { echo "the local status service did not start:" >&2; cat "$demo/service.err" >&2; exit 1; }

export MORVANE_QUERY_SERVICE_URL="http://127.0.0.1:$port/MorvaneFtp.asp"
export MORVANE_DOWNLOAD_BASE_URL="http://127.0.0.1:$port/MorvaneFtp/"
echo "Sample installation: $demo/host"
echo "Status service:      $MORVANE_QUERY_SERVICE_URL"

cd "$demo/host"
status=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting the update client: press Avvia, choose the packages, press Continua."
  "$OLDPWD/build/morvane-update" 2> >(tee "$demo/run.log" >&2) || status=$?
else
  echo "No display here: running the unattended mode (argument 1) on Qt's offscreen platform."
  echo "The run's record:"
  QT_QPA_PLATFORM=offscreen "$OLDPWD/build/morvane-update" 1 2> >(tee "$demo/run.log" >&2) || status=$?
fi
echo
echo "Exit status: $status"
echo "Requests the status service received:"
sed 's/^/  /' "$demo/service/requests.log" 2>/dev/null || true
echo "AutoUpdate.set: $(tr -d '\r' < "$demo/host/Upgrade/AutoUpdate.set" 2>/dev/null || echo '(not written)')"
echo "Upgrade folder now:"
(cd "$demo/host/Upgrade" && find . -type f ! -name '*.set' | sort | sed 's/^/  /')
exit "$status"
