#!/usr/bin/env bash
# Installs what is missing, builds, and runs a whole update run of the client in a sample host
# installation against the local status service on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
morvane_install_packages
morvane_build build -DMORVANE_LOGIC_ONLY=OFF

demo=$PWD/build/demo
# The packages are signed with a vendor key of the demo's own, and the run refuses any package
# that is not signed by it.
tools/sample-installation/make-sample.sh "$demo" demo --sign "$PWD/build/tools/morvane-sign/morvane-sign" >/dev/null
export MORVANE_PACKAGE_KEYS
MORVANE_PACKAGE_KEYS=$(cat "$demo/keys/vendor.key.pub")
export MORVANE_REQUIRE_SIGNATURES=1

source scripts/local-service.sh
morvane_start_service "$PWD/build" "$demo/service"
trap morvane_stop_service EXIT
# Qt wants a private runtime folder; a fresh one keeps its warning out of the run's record.
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

echo "Sample installation: $demo/host"
echo "Status service:      $MORVANE_QUERY_SERVICE_URL"
echo "Package key:         $MORVANE_PACKAGE_KEYS (signatures required)"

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
