#include "service/curl/curl_range_fetcher.h"

#include <cstdlib>

#include "service/curl/curl_easy.h"
#include "service/curl/curl_network_failure.h"
#include "service/curl/curl_timeouts.h"
#include "service/resume_rules.h"

namespace morvane {

namespace {

constexpr long kReceiveBufferBytes = 256L * 1024L;

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string HeaderValue(const std::string& line, std::size_t nameLength) {
    std::size_t first = nameLength;
    std::size_t last = line.size();
    while (first < last && (line[first] == ' ' || line[first] == '\t')) ++first;
    while (last > first && (line[last - 1] == '\r' || line[last - 1] == '\n' ||
                            line[last - 1] == ' ' || line[last - 1] == '\t'))
        --last;
    return line.substr(first, last - first);
}

struct Exchange {
    RangeReceiver& receiver;
    RangeReplyHead head;
    std::string etag, lastModified;
    bool headGiven = false;
    bool abandoned = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* userData) {
    auto* x = static_cast<Exchange*>(userData);
    const size_t bytes = size * count;
    const std::string line(data, bytes);
    if (StartsWithNoCase(line, "http/")) {
        // A new reply begins (after a redirect or an interim reply): forget the last one's.
        const std::size_t blank = line.find(' ');
        x->head = RangeReplyHead{};
        x->head.status =
            blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank, nullptr, 10);
        x->etag.clear();
        x->lastModified.clear();
    } else if (StartsWithNoCase(line, "content-range:")) {
        x->head.contentRange = HeaderValue(line, 14);
    } else if (StartsWithNoCase(line, "content-type:")) {
        x->head.contentType = HeaderValue(line, 13);
    } else if (StartsWithNoCase(line, "etag:")) {
        x->etag = HeaderValue(line, 5);
    } else if (StartsWithNoCase(line, "last-modified:")) {
        x->lastModified = HeaderValue(line, 14);
    } else if (StartsWithNoCase(line, "content-length:")) {
        x->head.contentLength = std::strtoll(HeaderValue(line, 15).c_str(), nullptr, 10);
    } else if (line == "\r\n" || line == "\n") {
        const long status = x->head.status;
        const bool passing = (status >= 100 && status < 200) || (status >= 300 && status < 400);
        if (!passing) {
            x->head.validator = ResumeValidator(x->etag, x->lastModified);
            x->headGiven = true;
            if (!x->receiver.Head(x->head)) {
                x->abandoned = true;
                return 0;  // stops the transfer
            }
        }
    }
    return bytes;
}

size_t OnBody(char* data, size_t size, size_t count, void* userData) {
    auto* x = static_cast<Exchange*>(userData);
    const size_t bytes = size * count;
    if (!x->headGiven) return 0;
    if (!x->receiver.Body(data, bytes)) {
        x->abandoned = true;
        return 0;
    }
    return bytes;
}

long StallSeconds(std::chrono::milliseconds stall) {
    const long seconds = long((stall.count() + 999) / 1000);
    return seconds < 1 ? 1 : seconds;
}

}  // namespace

RangeRequestEnd CurlRangeFetcher::Fetch(const std::string& url, const std::string& range,
                                        const std::string& ifRange, RangeReceiver& receiver) {
    RangeRequestEnd end;
    CurlEasy easy;
    if (!easy.Valid()) {
        end.error = "libcurl could not start a transfer";
        return end;
    }
    easy.PrepareGet(url);
    CURL* h = easy.Handle();
    curl_slist* headers = curl_slist_append(nullptr, ("Range: " + range).c_str());
    if (!ifRange.empty()) headers = curl_slist_append(headers, ("If-Range: " + ifRange).c_str());
    Exchange x{receiver, {}, {}, {}};
    const CurlTimeouts timeouts = CurrentCurlTimeouts();
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, long(timeouts.minimumSpeed));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, StallSeconds(timeouts.stall));
    const CURLcode code = easy.Perform();
    curl_slist_free_all(headers);
    if (x.abandoned) {
        end.end = TransferEnd::Complete;
        end.abandoned = true;
    } else if (code == CURLE_OK) {
        if (!x.headGiven) {
            // A reply with no head of its own (an error status libcurl stopped at): the
            // receiver still hears its status.
            x.head.status = easy.ResponseCode();
            x.head.validator = ResumeValidator(x.etag, x.lastModified);
            if (!receiver.Head(x.head)) end.abandoned = true;
        }
        end.end = TransferEnd::Complete;
    } else {
        end.end = IsNetworkFailure(code) ? TransferEnd::NetworkFailure : TransferEnd::Refused;
        end.error = easy.ErrorText(code);
    }
    return end;
}

}  // namespace morvane
