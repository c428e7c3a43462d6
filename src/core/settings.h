#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The two deployment settings: compiled-in defaults, overridden by the environment variables
// MORVANE_QUERY_SERVICE_URL and MORVANE_DOWNLOAD_BASE_URL.
struct Settings {
    std::string QueryServiceUrl;
    std::string DownloadBaseUrl;
    // MORVANE_CA_FILE: a file of trusted certificates (PEM) that https requests verify
    // against instead of the system's store. Empty: the system's store.
    std::string CaFile = {};
};

Settings SettingsFromEnvironment();

bool IsAbsoluteHttpUrl(std::string_view url);

// A line naming the first setting that is not an absolute http or https URL; empty when both
// are usable.
std::optional<std::string> SettingsProblem(const Settings& settings);

}  // namespace morvane
