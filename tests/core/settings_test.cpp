#include "core/settings.h"

#include <gtest/gtest.h>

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
