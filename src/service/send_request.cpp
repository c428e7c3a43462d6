#include "service/send_request.h"

namespace morvane {

HttpReply SendRequest(Session& s, const std::string& url) {
    s.v.QueryUrl = url;
    HttpReply reply;
    if (!s.settingsUsable) {
        reply.failed = true;
        reply.error = "not sent, the service setting is unusable";
    } else {
        reply = s.http.OpenUrl(url);
    }
    if (reply.failed) s.Diagnose("Request " + url + " failed: " + reply.error);
    return reply;
}

}  // namespace morvane
