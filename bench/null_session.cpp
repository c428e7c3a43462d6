#include "null_session.h"

#include <cstdlib>

namespace morvane::bench {

void NullWindow::EndProgram(int exitStatus) { std::exit(exitStatus); }

HttpReply NullHttpClient::OpenUrl(const std::string& url) {
    HttpReply reply;
    reply.failed = true;
    reply.error = "no network in the extraction driver: " + url;
    return reply;
}

bool NullFileTransfer::Download(const std::string& url, const std::string&, const ProgressFn&,
                                std::string& error) {
    error = "no network in the extraction driver: " + url;
    return false;
}

}  // namespace morvane::bench
