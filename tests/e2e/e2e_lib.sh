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
trap morvane_stop_service EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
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
