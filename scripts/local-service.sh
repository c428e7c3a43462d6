# Starting and stopping the local status service from a script. Source it; it defines
# functions only.

# morvane_start_service BUILD_DIR SERVICE_FOLDER [ARGS...]: starts the service on a free
# loopback port, waits until it listens, and exports MORVANE_QUERY_SERVICE_URL,
# MORVANE_DOWNLOAD_BASE_URL and MORVANE_SERVICE_PID. MORVANE_SERVICE_EXE names another
# service executable than the build folder's (the tests of a Windows build use this
# machine's own).
morvane_start_service() {
  local build=$1 folder=$2
  shift 2
  local out
  out=$(mktemp)
  "${MORVANE_SERVICE_EXE:-$build/tools/status-service/morvane-status-service}" "$folder" 0 "$@" \
    >"$out" 2>"$folder.err" &
  MORVANE_SERVICE_PID=$!
  local _
  for _ in $(seq 1200); do
    [ -s "$out" ] && break
    kill -0 "$MORVANE_SERVICE_PID" 2>/dev/null || break
    sleep 0.05
  done
  local port
  port=$(head -n 1 "$out")
  rm -f "$out"
  if [ -z "$port" ]; then
    echo "the local status service did not start:" >&2
    cat "$folder.err" >&2
    return 1
  fi
  export MORVANE_SERVICE_PID
  export MORVANE_QUERY_SERVICE_URL="http://127.0.0.1:$port/MorvaneFtp.asp"
  export MORVANE_DOWNLOAD_BASE_URL="http://127.0.0.1:$port/MorvaneFtp/"
}

morvane_stop_service() {
  [ -n "${MORVANE_SERVICE_PID:-}" ] || return 0
  kill "$MORVANE_SERVICE_PID" 2>/dev/null || true
  wait "$MORVANE_SERVICE_PID" 2>/dev/null || true
  MORVANE_SERVICE_PID=""
}
