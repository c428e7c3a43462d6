#pragma once

#include <chrono>
#include <cstdint>

#include "core/range_fetcher.h"

namespace morvane {

// Range requests over libcurl, with the program's connection settings (proxy, certificates),
// the stall limit of the package download and the deadline of the download they serve. A
// reply the receiver abandons is left at once: the connection is closed, not read to its end.
// A body longer than its reply announced (Content-Length, else the span of its Content-Range),
// or, announced as nothing, longer than maxBodyBytes, is refused.
class CurlRangeFetcher final : public RangeFetcher {
public:
    // The most a body of no announced length may bring: no package is larger.
    static constexpr std::int64_t kMaxBodyBytes = 0x7FFFFFFF;

    explicit CurlRangeFetcher(std::int64_t maxBodyBytes = kMaxBodyBytes)
        : m_maxBodyBytes(maxBodyBytes) {}

    RangeRequestEnd Fetch(const std::string& url, const std::string& range,
                          const std::string& ifRange, RangeReceiver& receiver) override;
    void SetDeadline(std::chrono::steady_clock::time_point deadline) override {
        m_deadline = deadline;
    }

private:
    std::int64_t m_maxBodyBytes;
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
};

}  // namespace morvane
