#pragma once

#include <chrono>
#include <cstdint>

namespace morvane {

// How long the network adapter waits. The defaults are the program's: 60 seconds, the request
// time-out of the status service. Only tests change them, to keep slow faults fast.
struct CurlTimeouts {
    std::chrono::milliseconds connect{60000};  // to open the connection, for every transfer
    std::chrono::milliseconds total{60000};    // a whole status request, reply included
    // A download whose average speed over `stall` (whole seconds) stays under minimumSpeed
    // bytes a second is stalled: a line that drips a few bytes would otherwise hold the run
    // for ever.
    std::chrono::milliseconds stall{60000};
    std::int64_t minimumSpeed = 1024;
};

CurlTimeouts CurrentCurlTimeouts();
void SetCurlTimeouts(const CurlTimeouts& timeouts);

}  // namespace morvane
