#pragma once

#ifdef _WIN32
#include <windows.h>

#include <optional>

#include "service/proxy_choice.h"

namespace morvane {

// The values ProxyEnable, ProxyServer and ProxyOverride under root\subkey; nothing when the
// key cannot be opened. A missing value counts as empty (ProxyEnable as 0).
std::optional<InternetOptionsProxy> InternetOptionsFromRegistry(HKEY root, const wchar_t* subkey);

}  // namespace morvane
#endif
