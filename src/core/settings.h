#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The deployment settings: compiled-in defaults, overridden by the environment variables
// MORVANE_QUERY_SERVICE_URL, MORVANE_DOWNLOAD_BASE_URL, MORVANE_PACKAGE_KEYS and
// MORVANE_REQUIRE_SIGNATURES; MORVANE_CA_FILE, MORVANE_DIFFERENTIAL and
// MORVANE_DOWNLOAD_TIME_LIMIT have no built-in value of their own.
struct Settings {
    std::string QueryServiceUrl;
    std::string DownloadBaseUrl;
    // The vendor's Ed25519 public keys, base64, separated by commas; empty: packages are not
    // checked (core/package_keys.h).
    std::string PackageKeys = {};
    // "1": a package without a signature file is refused; empty or "0": it is installed.
    std::string RequireSignatures = {};
    // MORVANE_CA_FILE: a file of trusted certificates (PEM) that https requests verify
    // against instead of the system's store. Empty: the system's store.
    std::string CaFile = {};
    // MORVANE_DIFFERENTIAL: "0" fetches every archive whole; empty or "1": a new release of
    // a package whose previous archive is still in the download folder fetches only the
    // entries that changed.
    std::string Differential = {};
    // MORVANE_DOWNLOAD_TIME_LIMIT: the most one download may take within a run, in whole
    // seconds, its attempts and the pauses between them included; empty: four hours.
    std::string DownloadTimeLimit = {};
};

// Four hours: a package of 700 MB still arrives over a line of 50 KB/s.
inline constexpr std::chrono::seconds kDefaultDownloadTimeLimit{4 * 3600};
// A week: beyond that a limit is no bound an operator would wait for.
inline constexpr std::chrono::seconds kLongestDownloadTimeLimit{7 * 24 * 3600};

Settings SettingsFromEnvironment();

bool IsAbsoluteHttpUrl(std::string_view url);

// The download time limit the setting gives; none when it is not a whole number of seconds
// from 1 to kLongestDownloadTimeLimit.
std::optional<std::chrono::seconds> DownloadTimeLimit(const Settings& settings);

// True when RequireSignatures asks for every package to be signed.
bool SignaturesRequired(const Settings& settings);

// True unless Differential is "0".
bool DifferentialDownloads(const Settings& settings);

// A line naming the first setting that is unusable: a URL that is not an absolute http or https
// one, a key list that does not parse, a RequireSignatures or a Differential other than empty,
// "0" or "1", signatures required with no key to check them by, or a download time limit that is
// not a whole number of seconds in its range. Empty when every setting is usable.
std::optional<std::string> SettingsProblem(const Settings& settings);

}  // namespace morvane
