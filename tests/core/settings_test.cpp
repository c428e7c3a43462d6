#include "core/settings.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/texts.h"
#include "support/scoped_environment.h"

namespace morvane {
namespace {

TEST(IsAbsoluteHttpUrl, AcceptsOnlyHttpAndHttpsWithAHost) {
    const struct {
        const char* url;
        bool absolute;
    } cases[] = {
        {"http://127.0.0.1/MorvaneFtp.asp", true},
        {"http://127.0.0.1:8080/MorvaneFtp/", true},
        {"https://update.example.com/MorvaneFtp.asp", true},
        {"HTTP://HOST/x", true},
        {"Https://host", true},
        {"http://", false},
        {"https://", false},
        {"http:///MorvaneFtp.asp", false},
        {"http://?x", false},
        {"http://#x", false},
        {"ftp://host/x", false},
        {"file:///tmp/x", false},
        {"http:/host/x", false},
        {"//host/x", false},
        {"host/MorvaneFtp.asp", false},
        {"httpx://host", false},
        {"", false},
        {" http://host/x", false},
        {"http://host/x ", false},
        {"http://ho st/x", false},
        {"http://host/\tx", false},
        {"http://host/\x7F", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsAbsoluteHttpUrl(c.url), c.absolute) << c.url;
}

TEST(SettingsProblem, NamesTheFirstUnusableSetting) {
    const std::string good = "http://127.0.0.1/MorvaneFtp.asp";
    const std::string prefix = texts::kBadSettingPrefix;
    const std::string suffix = texts::kBadSettingSuffix;
    EXPECT_EQ(SettingsProblem({good, "https://127.0.0.1/MorvaneFtp/"}), std::nullopt);
    EXPECT_EQ(SettingsProblem({"ftp://x", good}), prefix + "QueryServiceUrl \"ftp://x" + suffix);
    EXPECT_EQ(SettingsProblem({good, ""}), prefix + "DownloadBaseUrl \"" + suffix);
    EXPECT_EQ(SettingsProblem({"a", "b"}), prefix + "QueryServiceUrl \"a" + suffix);
    EXPECT_EQ(suffix, "\" non \xE8 un indirizzo http o https completo");
}

TEST(SettingsProblem, NamesAnUnusableSignatureSetting) {
    const std::string key = EncodeBase64(std::string(32, '\x07'));
    const std::string prefix = texts::kBadSettingPrefix;
    const struct {
        std::string keys;
        std::string required;
        std::optional<std::string> problem;
    } cases[] = {
        {"", "", std::nullopt},
        {"", "0", std::nullopt},
        {key, "", std::nullopt},
        {key, "1", std::nullopt},
        {key + "," + key, "0", std::nullopt},
        {"abc", "", prefix + "PackageKeys \"abc" + texts::kBadKeysSuffix},
        {key + ",", "1", prefix + "PackageKeys \"" + key + "," + texts::kBadKeysSuffix},
        {key, "yes", prefix + "RequireSignatures \"yes" + texts::kBadRequireSuffix},
        {key, " 1", prefix + "RequireSignatures \" 1" + texts::kBadRequireSuffix},
        // Required with nothing to check by would take every package on trust.
        {"", "1", prefix + "RequireSignatures \"1" + texts::kRequireWithoutKeysSuffix},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys + " / " + c.required);
        const Settings s{"http://127.0.0.1/MorvaneFtp.asp", "http://127.0.0.1/MorvaneFtp/",
                         c.keys, c.required};
        EXPECT_EQ(SettingsProblem(s), c.problem);
        EXPECT_EQ(SignaturesRequired(s), c.required == "1");
    }
    EXPECT_EQ(std::string(texts::kBadKeysSuffix),
              "\" non \xE8 un elenco di chiavi Ed25519 in base64 separate da virgole");
}

TEST(SettingsFromEnvironment, TakesTheSignatureSettingsFromTheEnvironment) {
    {
        test::ScopedEnvironment keys("MORVANE_PACKAGE_KEYS", std::nullopt);
        test::ScopedEnvironment required("MORVANE_REQUIRE_SIGNATURES", std::nullopt);
        const Settings s = SettingsFromEnvironment();
        EXPECT_EQ(s.PackageKeys, MORVANE_DEFAULT_PACKAGE_KEYS);
        EXPECT_EQ(s.RequireSignatures, MORVANE_DEFAULT_REQUIRE_SIGNATURES);
    }
    {
        test::ScopedEnvironment keys("MORVANE_PACKAGE_KEYS", "k1,k2");
        test::ScopedEnvironment required("MORVANE_REQUIRE_SIGNATURES", "1");
        const Settings s = SettingsFromEnvironment();
        EXPECT_EQ(s.PackageKeys, "k1,k2");
        EXPECT_EQ(s.RequireSignatures, "1");
    }
}

TEST(SettingsProblem, DifferentialIsOnUnlessZeroAndNothingElseIsTaken) {
    const std::string prefix = texts::kBadSettingPrefix;
    const struct {
        const char* value;  // nullptr: not set
        bool on;
        std::optional<std::string> problem;
    } cases[] = {
        {nullptr, true, std::nullopt},
        {"1", true, std::nullopt},
        {"0", false, std::nullopt},
        {"no", true, prefix + "Differential \"no" + texts::kBadRequireSuffix},
        {"0 ", true, prefix + "Differential \"0 " + texts::kBadRequireSuffix},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        test::ScopedEnvironment differential(
            "MORVANE_DIFFERENTIAL", c.value ? std::optional<std::string>(c.value) : std::nullopt);
        Settings s = SettingsFromEnvironment();
        s.QueryServiceUrl = "http://127.0.0.1/MorvaneFtp.asp";
        s.DownloadBaseUrl = "http://127.0.0.1/MorvaneFtp/";
        s.PackageKeys = s.RequireSignatures = "";
        EXPECT_EQ(SettingsProblem(s), c.problem);
        if (!c.problem) {
            EXPECT_EQ(DifferentialDownloads(s), c.on);
        }
    }
}

TEST(SettingsFromEnvironment, CaFileComesFromTheEnvironmentAloneAndIsEmptyWithout) {
    {
        test::ScopedEnvironment ca("MORVANE_CA_FILE", std::nullopt);
        EXPECT_EQ(SettingsFromEnvironment().CaFile, "");
    }
    {
        test::ScopedEnvironment ca("MORVANE_CA_FILE", "Z:\\certs\\vendor-ca.pem");
        EXPECT_EQ(SettingsFromEnvironment().CaFile, "Z:\\certs\\vendor-ca.pem");
    }
}

TEST(SettingsFromEnvironment, TakesTheEnvironmentOverTheBuiltInDefaults) {
    {
        test::ScopedEnvironment query("MORVANE_QUERY_SERVICE_URL", std::nullopt);
        test::ScopedEnvironment download("MORVANE_DOWNLOAD_BASE_URL", std::nullopt);
        const Settings s = SettingsFromEnvironment();
        EXPECT_EQ(s.QueryServiceUrl, MORVANE_DEFAULT_QUERY_SERVICE_URL);
        EXPECT_EQ(s.DownloadBaseUrl, MORVANE_DEFAULT_DOWNLOAD_BASE_URL);
    }
    {
        test::ScopedEnvironment query("MORVANE_QUERY_SERVICE_URL",
                                      "http://127.0.0.1:9000/MorvaneFtp.asp");
        test::ScopedEnvironment download("MORVANE_DOWNLOAD_BASE_URL",
                                         "https://127.0.0.1:9001/MorvaneFtp/");
        const Settings s = SettingsFromEnvironment();
        EXPECT_EQ(s.QueryServiceUrl, "http://127.0.0.1:9000/MorvaneFtp.asp");
        EXPECT_EQ(s.DownloadBaseUrl, "https://127.0.0.1:9001/MorvaneFtp/");
    }
    {
        // Each variable stands alone; a bad value is handed on to be refused, not replaced.
        test::ScopedEnvironment query("MORVANE_QUERY_SERVICE_URL", "not a url");
        test::ScopedEnvironment download("MORVANE_DOWNLOAD_BASE_URL", std::nullopt);
        const Settings s = SettingsFromEnvironment();
        EXPECT_EQ(s.QueryServiceUrl, "not a url");
        EXPECT_EQ(s.DownloadBaseUrl, MORVANE_DEFAULT_DOWNLOAD_BASE_URL);
        EXPECT_TRUE(SettingsProblem(s).has_value());
    }
}

TEST(SettingsFromEnvironment, TakesAnEmptyVariableAsUnset) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows cannot hold an empty environment variable: setting one removes it";
#else
    test::ScopedEnvironment query("MORVANE_QUERY_SERVICE_URL", std::string());
    test::ScopedEnvironment download("MORVANE_DOWNLOAD_BASE_URL", std::string());
    const Settings s = SettingsFromEnvironment();
    EXPECT_EQ(s.QueryServiceUrl, MORVANE_DEFAULT_QUERY_SERVICE_URL);
    EXPECT_EQ(s.DownloadBaseUrl, MORVANE_DEFAULT_DOWNLOAD_BASE_URL);
#endif
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// The download time limit: whole seconds from 1 to a week, empty for the built-in four hours;
// anything else makes the settings unusable, so that no run goes on with a limit it never
// meant.
TEST(DownloadTimeLimit, WholeSecondsInRangeOrTheDefault) {
    const struct {
        const char* text;
        std::optional<long long> seconds;
    } cases[] = {
        {"", 4 * 3600},      {"1", 1},       {"600", 600},  {"604800", 604800},
        {"0", std::nullopt}, {"604801", std::nullopt},      {"-5", std::nullopt},
        {"+5", std::nullopt}, {" 5", std::nullopt},         {"5 ", std::nullopt},
        {"5s", std::nullopt}, {"1.5", std::nullopt},        {"99999999999999999999", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Settings s{"http://h/MorvaneFtp.asp", "http://h/MorvaneFtp/"};
        s.DownloadTimeLimit = c.text;
        const auto limit = DownloadTimeLimit(s);
        ASSERT_EQ(limit.has_value(), c.seconds.has_value());
        if (limit) {
            EXPECT_EQ(limit->count(), *c.seconds);
        }
        const auto problem = SettingsProblem(s);
        EXPECT_EQ(problem.has_value(), !c.seconds.has_value());
        if (problem) {
            EXPECT_EQ(*problem, std::string(texts::kBadSettingPrefix) + "DownloadTimeLimit \"" +
                                    c.text + texts::kBadTimeLimitSuffix);
        }
    }
    {
        test::ScopedEnvironment limit("MORVANE_DOWNLOAD_TIME_LIMIT", std::nullopt);
        EXPECT_EQ(SettingsFromEnvironment().DownloadTimeLimit, "");
    }
    {
        test::ScopedEnvironment limit("MORVANE_DOWNLOAD_TIME_LIMIT", "900");
        EXPECT_EQ(DownloadTimeLimit(SettingsFromEnvironment()), std::chrono::seconds(900));
    }
}

}  // namespace
}  // namespace morvane
