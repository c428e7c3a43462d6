#include "service/proxy_choice.h"

#include <cstdlib>
#include <vector>

namespace morvane {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The entries of a list separated by ";" (Windows also accepts blanks), empty ones dropped.
std::vector<std::string_view> Entries(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i == list.size() || list[i] == ';' || list[i] == ' ' || list[i] == '\t') {
            std::string_view entry = Trim(list.substr(start, i - start));
            if (!entry.empty()) out.push_back(entry);
            start = i + 1;
        }
    }
    return out;
}

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, without the brackets of an IPv6 address
    std::string port;    // as written; empty when the URL names none
};

UrlParts SplitUrl(std::string_view url) {
    UrlParts parts;
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos) return parts;
    parts.scheme = Lower(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        parts.host = Lower(rest.substr(1, close == std::string_view::npos ? rest.npos : close - 1));
        if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':')
            parts.port = std::string(rest.substr(close + 2));
        return parts;
    }
    const std::size_t portColon = rest.rfind(':');
    parts.host = Lower(rest.substr(0, portColon));
    if (portColon != std::string_view::npos) parts.port = std::string(rest.substr(portColon + 1));
    return parts;
}

// A pattern of ProxyOverride against a text, case already folded; "*" stands for any run of
// characters.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool IsLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

bool Bypassed(const std::string& bypass, const UrlParts& url) {
    bool loopbackDirect = true;
    bool matched = false;
    for (std::string_view entry : Entries(bypass)) {
        const std::string pattern = Lower(entry);
        if (pattern == "<-loopback>") {
            loopbackDirect = false;
        } else if (pattern == "<local>") {
            if (url.host.find('.') == std::string::npos && url.host.find(':') == std::string::npos)
                matched = true;
        } else {
            std::string_view p = pattern;
            // An entry may name the scheme it applies to: "https://*.example.com".
            if (const std::size_t sep = p.find("://"); sep != std::string_view::npos) {
                if (p.substr(0, sep) != url.scheme) continue;
                p.remove_prefix(sep + 3);
            }
            if (WildcardMatch(p, url.host) ||
                (!url.port.empty() && WildcardMatch(p, url.host + ":" + url.port)))
                matched = true;
        }
    }
    return matched || (loopbackDirect && IsLoopback(url.host));
}

// "host", "host:port" or "scheme://host:port" as libcurl takes it; Windows' default port of
// a proxy is 80 (libcurl's would be 1080).
std::string ProxyAddress(std::string_view entry, std::string_view defaultScheme) {
    std::string scheme(defaultScheme);
    if (const std::size_t sep = entry.find("://"); sep != std::string_view::npos) {
        scheme = Lower(entry.substr(0, sep));
        entry.remove_prefix(sep + 3);
    }
    entry = entry.substr(0, entry.find('/'));
    if (entry.empty()) return {};
    std::string address(entry);
    const bool bracketed = !address.empty() && address.front() == '[';
    const std::size_t colon = address.rfind(':');
    const bool hasPort = colon != std::string::npos &&
                         (!bracketed || address.find(']') < colon);
    if (!hasPort) address += scheme == "socks4" ? ":1080" : ":80";
    return scheme + "://" + address;
}

}  // namespace

std::string ProxyForUrl(const InternetOptionsProxy& options, std::string_view url) {
    if (!options.enabled) return {};
    const UrlParts parts = SplitUrl(url);
    if (parts.host.empty() || Bypassed(options.bypass, parts)) return {};

    std::string_view forScheme, forAll, socks;
    for (std::string_view entry : Entries(options.server)) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (forAll.empty()) forAll = entry;
            continue;
        }
        const std::string protocol = Lower(Trim(entry.substr(0, equals)));
        const std::string_view value = Trim(entry.substr(equals + 1));
        if (protocol == parts.scheme && forScheme.empty()) forScheme = value;
        if (protocol == "socks" && socks.empty()) socks = value;
    }
    if (!forScheme.empty()) return ProxyAddress(forScheme, "http");
    if (!forAll.empty()) return ProxyAddress(forAll, "http");
    if (!socks.empty()) return ProxyAddress(socks, "socks4");
    return {};
}

bool ProxyEnvironmentSet() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace morvane
