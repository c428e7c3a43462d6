#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The proxy part of the user's Internet Options, as Windows keeps it in the registry
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings).
struct InternetOptionsProxy {
    bool enabled = false;  // ProxyEnable
    // ProxyServer: "host:port" for every protocol, or per protocol
    // "http=host:port;https=host:port;socks=host:port".
    std::string server;
    // ProxyOverride: the hosts reached directly, ";"-separated, with "*" wildcards;
    // "<local>" names every host without a dot, "<-loopback>" sends loopback through the proxy
    // too (without it, localhost and 127.x are always reached directly, as Windows does).
    std::string bypass;
};

// The proxy a request to url goes through under these options, as libcurl takes it
// ("http://host:port", "socks4://host:port"); empty for a direct connection.
std::string ProxyForUrl(const InternetOptionsProxy& options, std::string_view url);

// True when any of the proxy environment variables libcurl reads is set and not empty
// (http_proxy, https_proxy, all_proxy, no_proxy, in either case): they come first, and
// the Internet Options are not looked at.
bool ProxyEnvironmentSet();

}  // namespace morvane
