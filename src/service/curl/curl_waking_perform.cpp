#include "service/curl/curl_waking_perform.h"

#include <algorithm>
#include <cstdint>

namespace morvane {

void LimitToDeadline(CURL* handle, std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point::max()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A deadline already past still gets the shortest bound, never none.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(std::max<std::int64_t>(1, left.count())));
}

CURLcode PerformWaking(CURL* handle, std::chrono::milliseconds interval,
                       const std::function<bool()>& wake) {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_OK;
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (running > 0 &&
            curl_multi_poll(multi, nullptr, 0, int(interval.count()), nullptr) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (!wake()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
            result = message->data.result;
    curl_multi_remove_handle(multi, handle);
    curl_multi_cleanup(multi);
    return result;
}

}  // namespace morvane
