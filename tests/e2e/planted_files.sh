#!/usr/bin/env bash
# Links and FIFOs planted where the program expects its files. The run's record (with no
# standard error, Temp/morvane-update.log) is written only into a regular file of its own:
# never through a link at its name or its folder's, never into a hard link's other file,
# never into a FIFO. A FIFO as Workspace.set, Uid.set or AutoUpdate.set counts as the file
# being missing or unwritable, and no run ever waits on one (every run here is bounded, and
# a run that had to be stopped fails the test).
source "$(dirname "$0")/e2e_lib.sh"

# bounded_run ARGS...: the client in the host folder, ended after a minute; sets status.
bounded_run() {
  status=0
  (cd "$host" && exec timeout 60 "$client" "$@") 2>"$work/run.log" || status=$?
  [ "$status" -ne 124 ] || fail "the run waited until it was stopped: $(cat "$work/run.log")"
}

# without_stderr ARGS...: the same with standard error closed, as a program started from a
# shortcut has it.
without_stderr() {
  status=0
  (cd "$host" && exec timeout 60 "$client" "$@" 2>&-) || status=$?
  [ "$status" -ne 124 ] || fail "the run without standard error waited until it was stopped"
}

expect_installed() {  # what
  expect_equal "$1: exit status" 0 "$status"
  expect_equal "$1: AutoUpdate.set" "$(date +%d/%m/%Y)" "$(cut -d, -f1 "$upgrade/AutoUpdate.set")"
  grep -q 'GET /MorvaneFtp/MAGAZZINO.zip' "$requests" || fail "$1: nothing was downloaded"
}

outside="$work/outside"
fresh() {  # a fresh installation and, beside it, a folder that is not the program's
  sample two-newer
  mkdir -p "$outside" "$host/Temp"
  printf 'original\n' >"$outside/.profile"
}

# The record file as a link to a file elsewhere, a hard link to it, and its folder as a link.
fresh
ln -s "$outside/.profile" "$host/Temp/morvane-update.log"
without_stderr 1
expect_installed "record file a symbolic link"
expect_equal "linked file" "original" "$(cat "$outside/.profile")"
[ -L "$host/Temp/morvane-update.log" ] || fail "the link was replaced"

fresh
ln "$outside/.profile" "$host/Temp/morvane-update.log"
without_stderr 1
expect_installed "record file a hard link"
expect_equal "hard-linked file" "original" "$(cat "$outside/.profile")"

fresh
rmdir "$host/Temp"
ln -s "$outside" "$host/Temp"
without_stderr 1
expect_installed "Temp a link to another folder"
[ ! -e "$outside/morvane-update.log" ] || fail "the record went into the linked folder: $(cat "$outside/morvane-update.log")"

# FIFOs: nobody ever reads or writes their other end.
fresh
mkfifo "$host/Temp/morvane-update.log"
without_stderr 1
expect_installed "record file a FIFO"
[ -p "$host/Temp/morvane-update.log" ] || fail "the FIFO was replaced"

fresh
rm "$upgrade/Uid.set"
mkfifo "$upgrade/Uid.set"
bounded_run 1
expect_installed "Uid.set a FIFO"
grep -q 'ID=&CODT=A' "$requests" || fail "a FIFO as Uid.set did not give an empty customer code: $(cat "$requests")"

fresh
mkfifo "$upgrade/AutoUpdate.set"
status=0
(cd "$host" && exec timeout 60 "$client" 1) 2>"$work/run.log" || status=$?
expect_equal "AutoUpdate.set a FIFO: exit status" 0 "$status"
grep -q 'Chiusura Sessione' "$work/run.log" || fail "the run did not close: $(cat "$work/run.log")"
[ -p "$upgrade/AutoUpdate.set" ] || fail "the FIFO standing for AutoUpdate.set was replaced"

fresh
rm "$host/Set/Workspace.set"
mkfifo "$host/Set/Workspace.set"
bounded_run 1
expect_equal "Workspace.set a FIFO: exit status" 2 "$status"
[ ! -s "$requests" ] || fail "a request was sent: $(cat "$requests")"
echo ok
