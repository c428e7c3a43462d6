#pragma once

#include <optional>

#include "service/proxy_choice.h"

namespace morvane {

// The proxy part of the user's Internet Options. Windows keeps them in the registry; other
// systems have none, and give nothing.
std::optional<InternetOptionsProxy> UserInternetOptions();

}  // namespace morvane
