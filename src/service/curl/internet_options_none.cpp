#include "service/curl/internet_options.h"

namespace morvane {

std::optional<InternetOptionsProxy> UserInternetOptions() { return std::nullopt; }

}  // namespace morvane
