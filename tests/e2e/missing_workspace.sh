#!/usr/bin/env bash
# Unattended start in a folder that is no host installation: exit status 2, nothing written,
# no request sent.
source "$(dirname "$0")/e2e_lib.sh"
rm -rf "$work"
mkdir -p "$work/here" "$work/service"
host="$work/here"
morvane_start_service "$build" "$work/service"
run_client 1

expect_equal "exit status" 2 "$status"
expect_equal "files written" "" "$(ls -A "$host")"
[ ! -s "$work/service/requests.log" ] || fail "a request was sent: $(cat "$work/service/requests.log")"
echo "ok"
