#include "service/curl/curl_timeouts.h"

#include <mutex>

namespace morvane {

namespace {

std::mutex g_mutex;
CurlTimeouts g_timeouts;

}  // namespace

CurlTimeouts CurrentCurlTimeouts() {
    std::lock_guard lock(g_mutex);
    return g_timeouts;
}

void SetCurlTimeouts(const CurlTimeouts& timeouts) {
    std::lock_guard lock(g_mutex);
    g_timeouts = timeouts;
}

}  // namespace morvane
