// The proxy part of the user's Internet Options (ProxyEnable, ProxyServer, ProxyOverride), as
// any program or person may have written them into the registry, against any request URL.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "service/proxy_choice.h"

namespace {

// Empty (a direct connection) or "scheme://address" with a port, as libcurl takes a proxy: the
// scheme in lower case, the address without a path.
void CheckProxyForm(const std::string& proxy) {
    if (proxy.empty()) return;
    const std::size_t sep = proxy.find("://");
    MORVANE_FUZZ_CHECK(sep != std::string::npos);
    for (std::size_t i = 0; i < sep; ++i) MORVANE_FUZZ_CHECK(!(proxy[i] >= 'A' && proxy[i] <= 'Z'));
    const std::string address = proxy.substr(sep + 3);
    MORVANE_FUZZ_CHECK(!address.empty() && address.find('/') == std::string::npos);
    MORVANE_FUZZ_CHECK(address.rfind(':') != std::string::npos);
}

bool Mentions(std::string text, std::string_view what) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text.find(what) != std::string::npos;
}

// A plain host name from the fuzzer's bytes: letters, digits, dots and hyphens only.
std::string HostName(std::string_view bytes) {
    std::string host;
    for (char c : bytes) {
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '.' ||
            lower == '-')
            host += lower;
    }
    return host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    morvane::InternetOptionsProxy options;
    options.enabled = input.ConsumeBool();
    options.server = input.ConsumeRandomLengthString(256);
    options.bypass = input.ConsumeRandomLengthString(256);
    const std::string host = HostName(input.ConsumeRandomLengthString(64));
    const std::string url = input.ConsumeRemainingBytesAsString();

    const std::string proxy = morvane::ProxyForUrl(options, url);
    CheckProxyForm(proxy);
    if (!options.enabled) MORVANE_FUZZ_CHECK(proxy.empty());

    // Loopback is reached directly unless the options say "<-loopback>".
    if (!Mentions(options.bypass, "<-loopback>")) {
        for (const char* loopback : {"http://127.0.0.1:8080/MorvaneFtp.asp",
                                     "https://localhost/MorvaneFtp/", "http://[::1]/x"})
            MORVANE_FUZZ_CHECK(morvane::ProxyForUrl(options, loopback).empty());
    }

    // A host named in ProxyOverride is reached directly, in any letter case of the URL.
    if (!host.empty()) {
        const std::string named = "http://" + host + ":81/MorvaneFtp/X.zip";
        CheckProxyForm(morvane::ProxyForUrl(options, named));
        morvane::InternetOptionsProxy bypassing = options;
        bypassing.bypass += ";" + host;
        MORVANE_FUZZ_CHECK(morvane::ProxyForUrl(bypassing, named).empty());
        std::string upper = named;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        MORVANE_FUZZ_CHECK(morvane::ProxyForUrl(bypassing, upper).empty());
    }
    return 0;
}
