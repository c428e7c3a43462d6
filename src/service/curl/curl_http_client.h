#pragma once

#include <cstddef>
#include <string>

#include "core/http_client.h"

namespace morvane {

// The status service requests over libcurl: a GET with the whole body in memory, within the
// total time-out of CurlTimeouts, following a few redirects. A reply with any HTTP status
// returns its body; no connection, a time-out, too many redirects, a connection that closed
// inside the reply's header or a body over kMaxReplyBytes is a failed request.
class CurlHttpClient final : public HttpClient {
public:
    // A list or details reply is a few kilobytes; a bigger one is a broken or hostile server,
    // and must not exhaust memory.
    static constexpr std::size_t kMaxReplyBytes = 8u * 1024u * 1024u;

    HttpReply OpenUrl(const std::string& url) override;
};

}  // namespace morvane
