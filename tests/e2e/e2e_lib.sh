# Shared by the end-to-end tests. Arguments of every test: the executable, the build folder,
# the source folder. Each test works in a folder of its own under the build folder.
set -euo pipefail

client=$1
build=$2
source_dir=$3
test_name=$(basename "$0" .sh)
work="$build/tests/e2e/$test_name"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

source "$source_dir/scripts/local-service.sh"
# One service at a time: a test that starts another (a fresh sample, other faults) stops the
# one before it, which would otherwise stay behind.
eval "e2e_start_one_service() $(declare -f morvane_start_service | tail -n +2)"
morvane_start_service() {
  morvane_stop_service
  e2e_start_one_service "$@"
}

# Every process a test starts in the background (a client, a helper server, a lock holder)
# goes into helper_pids; they are stopped when the test ends, pass or fail.
# e2e_exit_commands: commands a test adds to be run first when it ends (putting back a setting).
helper_pids=()
e2e_exit_commands=()
e2e_root="$work"

# The processes still running in the test's own folder, or that name it on their command line.
e2e_processes_left() {
  local entry pid
  for entry in /proc/[0-9]*; do
    pid=${entry#/proc/}
    [ "$pid" != "$$" ] && [ "$pid" != "$BASHPID" ] || continue
    if [[ "$(readlink "$entry/cwd" 2>/dev/null)/" == "$e2e_root/"* ]] ||
       tr '\0' ' ' 2>/dev/null <"$entry/cmdline" | grep -qF -- "$e2e_root/"; then
      echo "$pid"
    fi
  done
}

# Stops what the test started. A process left running in the test's folder after that fails
# the test (it is stopped too): every test stops what it started.
e2e_cleanup() {
  local status=$? pid left command _
  cd /
  for command in "${e2e_exit_commands[@]}"; do "$command" || true; done
  morvane_stop_service
  for pid in "${helper_pids[@]}"; do
    # Only a process that is still this shell's child: a number the system gave again to
    # another process since is left alone.
    [ "$(awk '{print $4}' "/proc/$pid/stat" 2>/dev/null)" = "$$" ] || continue
    kill_tree "$pid"
    wait "$pid" 2>/dev/null || true
  done
  for _ in $(seq 50); do
    left=$(e2e_processes_left)
    [ -n "$left" ] || break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    echo "FAIL: the test left processes running:" >&2
    for pid in $left; do
      echo "  $pid: $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")" >&2
      kill "$pid" 2>/dev/null || true
    done
    [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
}
trap e2e_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# e2e_run_in_xvfb TOOLS... -- "$@": a window test runs on an X server of its own. A tool it
# needs that is not installed skips the test (77). Otherwise the test starts again, with the
# arguments given after --, with DISPLAY on that server; there, the second time through, it
# goes on with its window shown on that display rather than offscreen. This shell waits for it
# and exits with its status.
e2e_run_in_xvfb() {
  local tools=() needs="" tool
  while [ "$1" != -- ]; do
    tools+=("$1")
    shift
  done
  shift
  for tool in "${tools[@]}"; do
    case $tool in
      Xvfb) needs+="${needs:+, }xvfb" ;;
      import) needs+="${needs:+, }imagemagick" ;;
      *) needs+="${needs:+, }$tool" ;;
    esac
  done
  for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (needs $needs)"; exit 77; }
  done

  if [ -z "${MORVANE_IN_XVFB:-}" ]; then
    export MORVANE_IN_XVFB=1
    e2e_with_x_server bash "$0" "$@"
  fi
  unset QT_QPA_PLATFORM
}

# e2e_with_x_server COMMAND...: runs COMMAND with DISPLAY on an Xvfb of its own, stops the
# server and exits with COMMAND's status. The server picks a free display number itself and
# writes it once it accepts clients (-displayfd), so that window tests starting at the same
# moment never race for one; it does not reset when its last client leaves (-noreset), as one
# window closes before the test opens the next. Its log is kept beside the test's folder.
e2e_with_x_server() {
  local x_dir="$work.x-server" xvfb_pid status=0 _
  rm -rf "$x_dir"
  mkdir -p "$x_dir"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$x_dir/display" \
    >"$x_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  helper_pids+=("$xvfb_pid")
  for _ in $(seq 1200); do
    [ -s "$x_dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$x_dir/display" ] || fail "Xvfb did not start: $(cat "$x_dir/xvfb.log")"
  DISPLAY=":$(head -n 1 "$x_dir/display")" "$@" || status=$?
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "FAIL: the X server ended before the test did: $(cat "$x_dir/xvfb.log")" >&2
    [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
}

# sample SCENARIO: a fresh sample installation in the test's folder, its service started.
sample() {
  "$source_dir/tools/sample-installation/make-sample.sh" "$work" "$1" >/dev/null
  host="$work/host"
  upgrade="$host/Upgrade"
  requests="$work/service/requests.log"
  morvane_start_service "$build" "$work/service"
}

# run_client ARGS...: runs the client in the host folder; sets status and keeps its record.
run_client() {
  status=0
  (cd "$host" && "$client" "$@") 2>"$work/run.log" || status=$?
}

expect_equal() {  # what expected actual
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

# The schedule file must hold today's date, a comma, the second field and CR LF, nothing else.
expect_schedule_today() {  # second-field
  local expected actual
  expected="$(date +%d/%m/%Y),$1"$'\r'
  actual=$(cat "$upgrade/AutoUpdate.set"; printf x)
  expect_equal "AutoUpdate.set" "$expected"$'\n'x "$actual"
}

# A file's modification time as local "YYYY-MM-DD hh:mm:ss".
mtime_of() { date -d "@$(stat -c %Y "$1")" '+%Y-%m-%d %H:%M:%S'; }

# A path as the client names it: under Wine (a Windows build) through drive Z:.
client_path() {
  if [ "${MORVANE_SAMPLE_WINDOWS_PATHS:-}" = 1 ]; then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi
}

# The port of the local status service started by sample.
service_port() { local p=${MORVANE_QUERY_SERVICE_URL#http://127.0.0.1:}; echo "${p%%/*}"; }

# start_helper PORT_FILE COMMAND...: starts a helper server in the background and waits (up to
# a minute, however busy the machine) until it has written the port it listens on to
# PORT_FILE; sets helper_port. The helper is stopped when the test ends.
start_helper() {
  local port_file=$1 pid _
  shift
  rm -f "$port_file"
  "$@" 2>"$port_file.err" &
  pid=$!
  helper_pids+=("$pid")
  for _ in $(seq 1200); do
    if [ -s "$port_file" ]; then helper_port=$(head -n 1 "$port_file"); return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  fail "the helper did not start: $*: $(cat "$port_file.err")"
}

# The upgrade folder's files with their sizes, times and contents' sums, to compare.
# The run's lock file (held for a whole run, never removed) is no content of the installation.
folder_state() {
  (cd "$1" && find . -type f ! -path ./.morvane-update.lock -printf '%p %s %T@ ' -exec md5sum {} \; | sort)
}

# kill_tree PID: the process and every process it started (under Wine a Windows program is a
# child of the runner's), deepest first.
kill_tree() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}

# wait_in_record FILE TEXT PID: until FILE holds TEXT, up to two minutes, failing early if PID
# has ended without writing it.
wait_in_record() {
  local _
  for _ in $(seq 1200); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || { grep -qF "$2" "$1" 2>/dev/null && return 0; fail "the client ended before \"$2\": $(cat "$1")"; }
    sleep 0.1
  done
  fail "no \"$2\" in the record: $(cat "$1")"
}

# run_client_or_stop ARGS...: as run_client, but a run that stops as an interrupted one (which
# leaves an unattended run waiting) is ended once its record says so, with status 124.
run_client_or_stop() {
  local pid _
  status=0
  (cd "$host" && exec "$client" "$@") 2>"$work/run.log" &
  pid=$!
  for _ in $(seq 3000); do
    kill -0 "$pid" 2>/dev/null || break
    if grep -qF 'Collegamento interrotto Ripetere' "$work/run.log"; then
      kill_tree "$pid"
      wait "$pid" 2>/dev/null || true
      status=124
      return 0
    fi
    sleep 0.1
  done
  wait "$pid" || status=$?
}
