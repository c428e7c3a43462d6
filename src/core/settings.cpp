#include "core/settings.h"

#include <charconv>
#include <cstdlib>
#include <vector>

#include "core/package_keys.h"
#include "core/texts.h"

namespace morvane {

namespace {

std::string FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

Settings SettingsFromEnvironment() {
    return Settings{
        FromEnvironment("MORVANE_QUERY_SERVICE_URL", MORVANE_DEFAULT_QUERY_SERVICE_URL),
        FromEnvironment("MORVANE_DOWNLOAD_BASE_URL", MORVANE_DEFAULT_DOWNLOAD_BASE_URL),
        FromEnvironment("MORVANE_PACKAGE_KEYS", MORVANE_DEFAULT_PACKAGE_KEYS),
        FromEnvironment("MORVANE_REQUIRE_SIGNATURES", MORVANE_DEFAULT_REQUIRE_SIGNATURES),
        FromEnvironment("MORVANE_CA_FILE", ""),
        FromEnvironment("MORVANE_DIFFERENTIAL", ""),
        FromEnvironment("MORVANE_DOWNLOAD_TIME_LIMIT", ""),
    };
}

bool IsAbsoluteHttpUrl(std::string_view url) {
    std::string_view rest;
    if (StartsWithNoCase(url, "http://")) {
        rest = url.substr(7);
    } else if (StartsWithNoCase(url, "https://")) {
        rest = url.substr(8);
    } else {
        return false;
    }
    // A host must follow, and nothing in the URL may be a blank or a control byte.
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return false;
    for (unsigned char c : url)
        if (c <= ' ' || c == 127) return false;
    return true;
}

std::optional<std::chrono::seconds> DownloadTimeLimit(const Settings& settings) {
    const std::string& text = settings.DownloadTimeLimit;
    if (text.empty()) return kDefaultDownloadTimeLimit;
    long long seconds = 0;
    if (text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || end != text.data() + text.size() || seconds < 1 ||
        seconds > kLongestDownloadTimeLimit.count())
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

bool SignaturesRequired(const Settings& settings) { return settings.RequireSignatures == "1"; }

bool DifferentialDownloads(const Settings& settings) { return settings.Differential != "0"; }

std::optional<std::string> SettingsProblem(const Settings& settings) {
    if (!IsAbsoluteHttpUrl(settings.QueryServiceUrl))
        return texts::kBadSettingPrefix + std::string("QueryServiceUrl \"") +
               settings.QueryServiceUrl + texts::kBadSettingSuffix;
    if (!IsAbsoluteHttpUrl(settings.DownloadBaseUrl))
        return texts::kBadSettingPrefix + std::string("DownloadBaseUrl \"") +
               settings.DownloadBaseUrl + texts::kBadSettingSuffix;
    const std::optional<std::vector<PublicKey>> keys = ParsePackageKeys(settings.PackageKeys);
    if (!keys)
        return texts::kBadSettingPrefix + std::string("PackageKeys \"") + settings.PackageKeys +
               texts::kBadKeysSuffix;
    const std::string& required = settings.RequireSignatures;
    if (!required.empty() && required != "0" && required != "1")
        return texts::kBadSettingPrefix + std::string("RequireSignatures \"") + required +
               texts::kBadRequireSuffix;
    const std::string& differential = settings.Differential;
    if (!differential.empty() && differential != "0" && differential != "1")
        return texts::kBadSettingPrefix + std::string("Differential \"") + differential +
               texts::kBadRequireSuffix;
    // Signatures required and no key to check them by: the deployment cannot be what was
    // meant, and taking every package on trust would be the unsafe reading of it.
    if (SignaturesRequired(settings) && keys->empty())
        return texts::kBadSettingPrefix + std::string("RequireSignatures \"") + required +
               texts::kRequireWithoutKeysSuffix;
    if (!DownloadTimeLimit(settings))
        return texts::kBadSettingPrefix + std::string("DownloadTimeLimit \"") +
               settings.DownloadTimeLimit + texts::kBadTimeLimitSuffix;
    return std::nullopt;
}

}  // namespace morvane
