#!/bin/sh
# Runs one Windows test program under Wine, for ctest and for test discovery:
#   wine-run.sh WINE PROGRAM [ARGUMENT...]
#
# Wine takes its Windows time zone from the host's TZ, but it also hands TZ on to the program,
# whose C library would then read it as a Windows-style TZ text: "Europe/Rome" comes out as
# a zone with US summer-time rules. A Windows workstation has its zone and no TZ, so with TZ
# set the program is started from Wine's command interpreter with TZ removed.
#
# Under a heavy parallel load Wine now and then ends a GoogleTest program at once, with status
# 1 and not one byte of output, before the program ran. A test program always prints, so such
# a start is tried again (at most twice, said on standard error); every other program (the
# end-to-end client, whose runs have effects) runs once.
set -e
wine=$1
shift
run() {
  if [ -z "${TZ:-}" ]; then
    "$wine" "$@"
    return
  fi
  program=$1
  shift
  case $program in
    /*) program="Z:$(printf '%s' "$program" | tr / '\\')" ;;
  esac
  # Wine joins the arguments into one command line and quotes only those with blanks, which is
  # what the interpreter reads; test names and gtest options hold none of its special characters.
  "$wine" cmd.exe /c set "TZ=&&" "$program" "$@"
}

case " $* " in
  *" --gtest_"*) ;;
  *) run "$@"; exit ;;
esac
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2 3; do
  status=0
  run "$@" >"$out" 2>&1 || status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 3 ]; then
    cat "$out"
    exit "$status"
  fi
  echo "wine-run: Wine ended the program at once with status $status and no output; starting it again" >&2
done
