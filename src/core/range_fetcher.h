#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file_transfer.h"

namespace morvane {

// The head of the reply to a request for parts of a resource.
struct RangeReplyHead {
    long status = 0;
    std::string contentType;   // as sent, parameters included (a multipart reply's boundary)
    std::string contentRange;  // of a 206 with one part
    std::string validator;     // a strong ETag, else the Last-Modified date; empty for neither
    std::int64_t contentLength = -1;  // -1 when not announced
};

// Takes the reply as it comes. Returning false from either call abandons the reply at once:
// the connection is closed, the rest of the body is not read.
class RangeReceiver {
public:
    virtual ~RangeReceiver() = default;
    // The final reply's head (after redirects and interim replies).
    virtual bool Head(const RangeReplyHead& head) = 0;
    virtual bool Body(const char* data, std::size_t size) = 0;
    // Called at least every 100 ms while the request runs, whether bytes come or the line is
    // silent: the receiver reports its progress there and so keeps the window responsive.
    // Returning false abandons the reply as from the calls above.
    virtual bool Running() { return true; }
};

struct RangeRequestEnd {
    // Complete also for a reply the receiver abandoned; NetworkFailure for a line that failed
    // (cut, stalled, the deadline reached, the connection closed inside the reply's header);
    // Refused for a URL or a reply the transfer could not take at all, a body longer than its
    // reply announced among them.
    TransferEnd end = TransferEnd::Refused;
    bool abandoned = false;  // the receiver stopped the reply
    std::string error;       // why it failed, for the log
};

// One GET of a URL with a Range header ("bytes=0-99,200-299", or "bytes=-65536" for the last
// bytes), and If-Range when ifRange is not empty, synchronously. Header lines that follow the
// final reply's header (the trailers of a chunked body) change nothing of its head.
class RangeFetcher {
public:
    virtual ~RangeFetcher() = default;
    virtual RangeRequestEnd Fetch(const std::string& url, const std::string& range,
                                  const std::string& ifRange, RangeReceiver& receiver) = 0;

    // The moment by which the requests that follow must end: one still running then fails as
    // a cut one would (NetworkFailure). A fetcher that cannot be bounded ignores it.
    virtual void SetDeadline(std::chrono::steady_clock::time_point) {}
};

}  // namespace morvane
