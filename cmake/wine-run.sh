#!/bin/sh
# Runs one Windows test program under Wine, for ctest and for test discovery:
#   wine-run.sh WINE PROGRAM [ARGUMENT...]
#
# Wine takes its Windows time zone from the host's TZ, but it also hands TZ on to the program,
# whose C library would then read it as a Windows-style TZ text: "Europe/Rome" comes out as
# a zone with US summer-time rules. A Windows workstation has its zone and no TZ, so with TZ
# set the program is started from Wine's command interpreter with TZ removed.
set -e
wine=$1
shift
if [ -z "${TZ:-}" ]; then
  exec "$wine" "$@"
fi
program=$1
shift
case $program in
  /*) program="Z:$(printf '%s' "$program" | tr / '\\')" ;;
esac
# Wine joins the arguments into one command line and quotes only those with blanks, which is
# what the interpreter reads; test names and gtest options hold none of its special characters.
exec "$wine" cmd.exe /c set "TZ=&&" "$program" "$@"
