#pragma once

#include <string>

#include "core/session.h"
#include "core/http_client.h"

namespace morvane {

// Sends one status-service request: the URL is kept in QueryUrl first, so it always holds the
// last URL built. With an unusable setting nothing is sent and the request counts as failed
// outright. A failure is diagnosed with the URL and the reason.
HttpReply SendRequest(Session& s, const std::string& url);

}  // namespace morvane
