#include "service/curl/internet_options_windows.h"

#include <string>

#include "service/curl/internet_options.h"

namespace morvane {

namespace {

// Host names and ports are ASCII; anything else comes out as "?", which matches nothing.
std::string Narrow(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) out.push_back(c > 0 && c < 128 ? static_cast<char>(c) : '?');
    return out;
}

// RRF_RT_REG_SZ alone: a REG_EXPAND_SZ value comes expanded through it, and naming that type
// as well without RRF_NOEXPAND makes the call fail.
std::string StringValue(HKEY key, const wchar_t* name) {
    DWORD bytes = 0;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr,
                     &bytes) != ERROR_SUCCESS ||
        bytes == 0)
        return {};
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr,
                     value.data(), &bytes) != ERROR_SUCCESS)
        return {};
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return Narrow(value);
}

}  // namespace

std::optional<InternetOptionsProxy> InternetOptionsFromRegistry(HKEY root, const wchar_t* subkey) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    InternetOptionsProxy options;
    DWORD enable = 0;
    DWORD size = sizeof enable;
    if (RegGetValueW(key, nullptr, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enable, &size) ==
        ERROR_SUCCESS)
        options.enabled = enable != 0;
    options.server = StringValue(key, L"ProxyServer");
    options.bypass = StringValue(key, L"ProxyOverride");
    RegCloseKey(key);
    return options;
}

std::optional<InternetOptionsProxy> UserInternetOptions() {
    return InternetOptionsFromRegistry(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
}

}  // namespace morvane
