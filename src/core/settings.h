#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The deployment settings: compiled-in defaults, overridden by the environment variables
// MORVANE_QUERY_SERVICE_URL, MORVANE_DOWNLOAD_BASE_URL, MORVANE_PACKAGE_KEYS,
// MORVANE_REQUIRE_SIGNATURES, MORVANE_CA_FILE and MORVANE_DIFFERENTIAL.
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
};

Settings SettingsFromEnvironment();

bool IsAbsoluteHttpUrl(std::string_view url);

// True when RequireSignatures asks for every package to be signed.
bool SignaturesRequired(const Settings& settings);

// True unless Differential is "0".
bool DifferentialDownloads(const Settings& settings);

// A line naming the first setting that is unusable: a URL that is not an absolute http or https
// one, a key list that does not parse, a RequireSignatures or a Differential other than empty,
// "0" or "1", or
// signatures required with no key to check them by. Empty when every setting is usable.
std::optional<std::string> SettingsProblem(const Settings& settings);

}  // namespace morvane
