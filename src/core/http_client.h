#pragma once

#include <string>

namespace morvane {

// The answer to one GET. A reply with any HTTP status carries its body; only a request that
// produced no reply at all (no connection, name not resolved, time-out, a body over the size
// limit) has failed.
struct HttpReply {
    bool failed = false;
    std::string body;   // the whole body as the server sent it, when not failed
    std::string error;  // why it failed, for the log
    int status = 0;     // the HTTP status of the reply; 0 when there was none
};

// The open-URL operation of the status service requests: a synchronous GET that returns the
// whole body as text. It adds no headers, credentials or body of its own.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpReply OpenUrl(const std::string& url) = 0;
};

}  // namespace morvane
