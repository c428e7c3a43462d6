#include "service/curl/curl_http_client.h"

#include <string_view>

#include "service/curl/curl_easy.h"
#include "service/curl/curl_timeouts.h"
#include "service/reply_header.h"

namespace morvane {

namespace {

struct ReplySink {
    std::string body;
    bool tooLarge = false;
    ReplyHeader header;
};

// Only followed: the lines tell where each reply's header ends.
size_t TakeHeaderLine(char* data, size_t size, size_t count, void* userData) {
    auto* sink = static_cast<ReplySink*>(userData);
    const size_t bytes = size * count;
    sink->header.Take(std::string_view(data, bytes));
    return bytes;
}

size_t AppendToReply(char* data, size_t size, size_t count, void* userData) {
    auto* sink = static_cast<ReplySink*>(userData);
    const size_t bytes = size * count;
    if (sink->body.size() + bytes > CurlHttpClient::kMaxReplyBytes) {
        sink->tooLarge = true;
        return 0;  // makes libcurl stop with a write error
    }
    sink->body.append(data, bytes);
    return bytes;
}

}  // namespace

HttpReply CurlHttpClient::OpenUrl(const std::string& url) {
    HttpReply reply;
    CurlEasy easy;
    if (!easy.Valid()) {
        reply.failed = true;
        reply.error = "libcurl could not start a request";
        return reply;
    }
    ReplySink sink;
    easy.PrepareGet(url);
    CURL* h = easy.Handle();
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(CurrentCurlTimeouts().total.count()));
    // Refuses an announced oversized body before any of it is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxReplyBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendToReply);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, TakeHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);

    const CURLcode code = easy.Perform();
    if (code != CURLE_OK) {
        reply.failed = true;
        if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            reply.error = "the reply is larger than 8 MiB";
        else
            reply.error = easy.ErrorText(code);
        return reply;
    }
    // A connection that closed inside the header (after the status line alone, or in the
    // middle of a line) brought no reply, however libcurl takes it: what follows a header
    // that never ended is nothing the service said.
    if (!sink.header.LatestEnded()) {
        reply.failed = true;
        reply.error = "the reply ended inside its header";
        return reply;
    }
    reply.body = std::move(sink.body);
    reply.status = int(easy.ResponseCode());
    return reply;
}

}  // namespace morvane
