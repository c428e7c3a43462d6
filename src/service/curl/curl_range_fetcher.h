#pragma once

#include "core/range_fetcher.h"

namespace morvane {

// Range requests over libcurl, with the program's connection settings (proxy, certificates)
// and the stall limit of the package download. A reply the receiver abandons is left at once:
// the connection is closed, not read to its end.
class CurlRangeFetcher final : public RangeFetcher {
public:
    RangeRequestEnd Fetch(const std::string& url, const std::string& range,
                          const std::string& ifRange, RangeReceiver& receiver) override;
};

}  // namespace morvane
