#pragma once

#include <chrono>
#include <functional>

#include <curl/curl.h>

namespace morvane {

// How a download's transfer runs in time: to its deadline at most, waking to report.

// Bounds the prepared transfer to end by `deadline` (time_point::max(): no bound); one still
// running then fails with CURLE_OPERATION_TIMEDOUT, as a stalled line does.
void LimitToDeadline(CURL* handle, std::chrono::steady_clock::time_point deadline);

// Runs one prepared transfer to its end, waking at least every `interval` to call `wake`, so
// that the caller can report progress and keep the window responsive while the line is silent
// too (libcurl's own progress calls may be a second apart then). The transfer's result;
// CURLE_ABORTED_BY_CALLBACK when `wake` returned false, which stops it there.
CURLcode PerformWaking(CURL* handle, std::chrono::milliseconds interval,
                       const std::function<bool()>& wake);

}  // namespace morvane
