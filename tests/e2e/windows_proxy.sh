#!/usr/bin/env bash
# Windows: the requests go through the proxy of the user's Internet Options (the registry's
# ProxyEnable and ProxyServer), and the proxy environment variables still come first. The
# service's host name does not resolve, so only a request through a proxy reaches it; each
# proxy logs what it was asked.
source "$(dirname "$0")/e2e_lib.sh"
command -v python3 >/dev/null || { echo "SKIP: python3 is needed for the local proxy"; exit 77; }
[ -n "${MORVANE_WINE:-}" ] || MORVANE_WINE=$(command -v wine64 || command -v wine)
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
reg() { "$MORVANE_WINE" reg "$@" >/dev/null 2>&1; }
restore_options() {
  reg add "$key" /v ProxyEnable /t REG_DWORD /d 0 /f || true
  reg delete "$key" /v ProxyServer /f || true
  reg delete "$key" /v ProxyOverride /f || true
}
e2e_exit_commands+=(restore_options)

# proxied_sample NAME: a fresh sample, a proxy NAME in front of its service (helper_port), the
# service named by a host that does not resolve.
proxied_sample() {
  morvane_stop_service
  sample two-newer
  : >"$work.$1.log"
  start_helper "$work/$1.port" python3 "$source_dir/tests/e2e/helpers/http_proxy.py" \
    "$(service_port)" "$work/$1.port" "$work.$1.log"
  export MORVANE_QUERY_SERVICE_URL="http://morvane-status.invalid/MorvaneFtp.asp"
  export MORVANE_DOWNLOAD_BASE_URL="http://morvane-status.invalid/MorvaneFtp/"
}

expect_installed_through() {  # proxy-log
  expect_equal "exit status" 0 "$status"
  head -c 21 "$upgrade/GESTIONE.exe" | grep -q '^GESTIONE 15/11/2026' \
    || fail "GESTIONE was not installed: $(cat "$work/run.log")"
  local expected="GET http://morvane-status.invalid/MorvaneFtp.asp?ID=DEMO&CODT=A
GET http://morvane-status.invalid/MorvaneFtp/GESTIONE.zip
GET http://morvane-status.invalid/MorvaneFtp.asp?ID=DEMO&CODT=L&TIPO=S&CODP=001
GET http://morvane-status.invalid/MorvaneFtp/MAGAZZINO.zip
GET http://morvane-status.invalid/MorvaneFtp.asp?ID=DEMO&CODT=L&TIPO=S&CODP=002"
  expect_equal "requests through the proxy" "$expected" "$(cat "$1")"
}

unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY
rm -f "$work".*.log

# The Internet Options' proxy.
proxied_sample options
options_log="$work.options.log"
reg add "$key" /v ProxyEnable /t REG_DWORD /d 1 /f || fail "the registry could not be set"
reg add "$key" /v ProxyServer /t REG_SZ /d "127.0.0.1:$helper_port" /f
reg add "$key" /v ProxyOverride /t REG_SZ /d "<local>" /f
run_client_or_stop 1
expect_installed_through "$options_log"

# With the registry still naming that proxy, http_proxy names another: the environment wins.
options_port=$helper_port
proxied_sample environment
environment_log="$work.environment.log"
reg add "$key" /v ProxyServer /t REG_SZ /d "127.0.0.1:$options_port" /f
: >"$options_log"
export http_proxy="http://127.0.0.1:$helper_port"
run_client_or_stop 1
expect_installed_through "$environment_log"
expect_equal "requests through the Internet Options' proxy" "" "$(cat "$options_log")"
unset http_proxy

# Switched off in the Internet Options: a direct request, which cannot resolve the name.
proxied_sample off
reg add "$key" /v ProxyEnable /t REG_DWORD /d 0 /f
reg add "$key" /v ProxyServer /t REG_SZ /d "127.0.0.1:$helper_port" /f
(cd "$host" && exec "$client" 1) 2>"$work/run.log" &
client_pid=$!
helper_pids+=("$client_pid")
wait_in_record "$work/run.log" 'Collegamento interrotto Ripetere' "$client_pid"
kill_tree "$client_pid"
expect_equal "requests through a switched-off proxy" "" "$(cat "$work.off.log")"
echo "ok"
