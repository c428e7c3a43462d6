#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include "service/curl/internet_options_windows.h"
#endif
#include "service/curl/internet_options.h"

namespace morvane {
namespace {

#ifdef _WIN32
// A key of the test's own under HKCU, removed at the end: the user's real Internet Options
// are never touched.
class ScratchKey {
public:
    ScratchKey() : m_path(L"Software\\MorvaneTests\\" + std::to_wstring(GetCurrentProcessId())) {
        RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &m_key, nullptr);
    }
    ~ScratchKey() {
        RegCloseKey(m_key);
        RegDeleteKeyW(HKEY_CURRENT_USER, m_path.c_str());
    }
    void SetDword(const wchar_t* name, DWORD value) {
        RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
    }
    void SetString(const wchar_t* name, const std::wstring& value) {
        RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       DWORD((value.size() + 1) * sizeof(wchar_t)));
    }
    const wchar_t* path() const { return m_path.c_str(); }

private:
    std::wstring m_path;
    HKEY m_key = nullptr;
};

TEST(InternetOptionsFromRegistry, ReadsTheThreeProxyValues) {
    ScratchKey key;
    {
        const auto empty = InternetOptionsFromRegistry(HKEY_CURRENT_USER, key.path());
        ASSERT_TRUE(empty.has_value());
        EXPECT_FALSE(empty->enabled);
        EXPECT_EQ(empty->server, "");
        EXPECT_EQ(empty->bypass, "");
    }
    key.SetDword(L"ProxyEnable", 1);
    key.SetString(L"ProxyServer", L"http=proxy.lan:8080;https=proxy.lan:8443");
    key.SetString(L"ProxyOverride", L"*.intra;<local>");
    const auto options = InternetOptionsFromRegistry(HKEY_CURRENT_USER, key.path());
    ASSERT_TRUE(options.has_value());
    EXPECT_TRUE(options->enabled);
    EXPECT_EQ(options->server, "http=proxy.lan:8080;https=proxy.lan:8443");
    EXPECT_EQ(options->bypass, "*.intra;<local>");

    key.SetDword(L"ProxyEnable", 0);
    EXPECT_FALSE(InternetOptionsFromRegistry(HKEY_CURRENT_USER, key.path())->enabled);
    EXPECT_FALSE(InternetOptionsFromRegistry(HKEY_CURRENT_USER, L"Software\\MorvaneTests\\none")
                     .has_value());
}

TEST(UserInternetOptions, AreReadOnWindows) {
    // The key exists in every user profile (Wine's included).
    EXPECT_TRUE(UserInternetOptions().has_value());
}
#else
TEST(UserInternetOptions, AreNoneOutsideWindows) {
    EXPECT_FALSE(UserInternetOptions().has_value());
}
#endif

}  // namespace
}  // namespace morvane
