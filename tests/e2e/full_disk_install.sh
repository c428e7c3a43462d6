#!/usr/bin/env bash
# The real executable, unattended, installing a package into an upgrade folder on a small disk
# of its own (a tmpfs mounted for the test) that runs out of inodes, or of space, at each step
# of the install: the staging folder, the staged files, the journals, the new folders, the
# second names of the replaced files. Each run either installs the package (status 0, every
# file new) or reports that nothing of it was installed (status 3), and then nothing of it is,
# neither at once nor after the next run on the same disk. And a run killed while it undoes a
# failed move: the next start finishes the undo, the folders it created included. Needs root
# to mount the tmpfs.
source "$(dirname "$0")/e2e_lib.sh"

rm -rf "$work"
mkdir -p "$work"
probe="$work/probe"
mkdir -p "$probe"
if ! mount -t tmpfs -o size=1m,nr_inodes=100 tmpfs "$probe" 2>"$work/mount.err"; then
  echo "skipped: a tmpfs cannot be mounted here ($(cat "$work/mount.err")); the test needs root"
  exit 77
fi
umount "$probe"

mounted=""
full_disk_cleanup() {
  [ -n "$mounted" ] && umount -l "$mounted" 2>/dev/null
  e2e_cleanup
}
trap full_disk_cleanup EXIT

# The service offers PKG, newer than the local PKG.exe: two files replaced, two added in new
# folders.
service="$work/service"
mkdir -p "$service" "$work/src/Dati" "$work/src/Nuova/Sub"
for f in PKG.exe Dati/a.dat Nuova/b.dat Nuova/Sub/c.dat; do printf 'new %s\n' "$f" > "$work/src/$f"; done
touch -d "2026-11-15 10:15:00" "$work/src/PKG.exe"
(cd "$work/src" && zip -q -X "$service/PKG.zip" PKG.exe Dati/a.dat Nuova/b.dat Nuova/Sub/c.dat)
printf 'Pacchetto PKG\r\n' > "$service/PKG.txt"
printf '# name\tlocal file\tcode\tdate\ttime\tsize\tdetails\tarchive\n' > "$service/manifest.tsv"
printf 'PKG\tPKG.exe\t001\t15/11/2026\t10:15:00\t\tPKG.txt\tPKG.zip\n' >> "$service/manifest.tsv"
morvane_start_service "$build" "$service"

host="$work/host"
upgrade="$host/Upgrade"
mkdir -p "$host/Set" "$upgrade"
line=""
for f in "Morvane" "3.0" "$host" "IT" "C:" "Standard" "$host" "" "0" "1" "Magazzino" "EUR" \
         "" "" "01/01/2010" "" "A4" "Fine"; do line+="\"$f\","; done
printf '%s\r\n' "${line%,}" > "$host/Set/Workspace.set"

# A fresh small disk as the upgrade folder, holding the old version.
small_disk() {  # bytes inodes
  [ -n "$mounted" ] && umount "$mounted"
  mount -t tmpfs -o "size=$1,nr_inodes=$2" tmpfs "$upgrade"
  mounted=$upgrade
  printf '"DEMO7781","Installazione"\r\n' > "$upgrade/Uid.set"
  mkdir "$upgrade/Dati"
  printf 'old PKG.exe\n' > "$upgrade/PKG.exe"
  printf 'old Dati/a.dat\n' > "$upgrade/Dati/a.dat"
  touch -d "2025-03-01 09:00:00" "$upgrade/PKG.exe"
}

all_new() {
  local f
  for f in PKG.exe Dati/a.dat Nuova/b.dat Nuova/Sub/c.dat; do
    head -n 1 "$upgrade/$f" 2>/dev/null | grep -qx "new $f" || return 1
  done
  [ ! -e "$upgrade/.morvane-staging" ]
}

installed=0
refused=0
try() {  # bytes inodes
  small_disk "$1" "$2"
  local before
  before=$(folder_state "$upgrade")
  run_client 1
  case $status in
    0) all_new || fail "$1 bytes, $2 inodes: status 0 and the package is not whole";
       installed=$((installed + 1)) ;;
    3) expect_equal "$1 bytes, $2 inodes: the folder after a failed install" "$before" "$(folder_state "$upgrade")"
       # The next run on the same disk: it finds nothing half-done, and fails or installs whole.
       run_client 1
       if [ "$status" = 0 ]; then
         all_new || fail "$1 bytes, $2 inodes: the next run's status 0 and the package is not whole"
       else
         expect_equal "$1 bytes, $2 inodes: the next run's status" 3 "$status"
         expect_equal "$1 bytes, $2 inodes: the folder after the next run" "$before" "$(folder_state "$upgrade")"
       fi
       refused=$((refused + 1)) ;;
    *) fail "$1 bytes, $2 inodes: status $status: $(cat "$work/run.log")" ;;
  esac
}

for inodes in $(seq 7 34); do try 1m "$inodes"; done
for pages in $(seq 3 14); do try $((pages * 4096)) 1000; done

# The fourth move fails and the run is killed as it begins to undo the three before it: the
# next start undoes them, the two folders the install created included, and says what it did;
# then it installs the package whole.
small_disk 1m 1000
MORVANE_TEST_FAIL_AT=place:4 MORVANE_TEST_KILL_AT=undo run_client 1
expect_equal "killed in the undo: status" 137 "$status"
[ -d "$upgrade/Nuova/Sub" ] || fail "killed in the undo: the new folders were not there yet"
run_client 1
expect_equal "the run after the kill in the undo" 0 "$status"
grep -q 'was undone: 2 replaced files put back, 1 files it had added removed, 2 folders it had created removed, 1 were as before already' "$work/run.log" ||
  fail "the record of the undo at start: $(grep 'The install of' "$work/run.log")"
all_new || fail "the run after the kill in the undo did not install the package whole"

[ "$installed" -gt 0 ] || fail "no run installed: the disks were all too small"
[ "$refused" -gt 0 ] || fail "no run failed: the disks were all large enough"
echo "ok: $installed runs installed, $refused reported nothing installed and left it so"
