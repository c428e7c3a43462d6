#pragma once

#include <chrono>

namespace morvane {

// How long the network adapter waits. The defaults are the program's: 60 seconds, the request
// time-out of the status service. Only tests change them, to keep slow faults fast.
struct CurlTimeouts {
    std::chrono::milliseconds connect{60000};  // to open the connection, for every transfer
    std::chrono::milliseconds total{60000};    // a whole status request, reply included
    std::chrono::milliseconds stall{60000};    // a download receiving nothing (whole seconds)
};

CurlTimeouts CurrentCurlTimeouts();
void SetCurlTimeouts(const CurlTimeouts& timeouts);

}  // namespace morvane
