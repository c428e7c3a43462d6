#include "service/curl/curl_range_fetcher.h"

#include <string_view>

#include "service/curl/curl_easy.h"
#include "service/curl/curl_network_failure.h"
#include "service/curl/curl_timeouts.h"
#include "service/curl/curl_waking_perform.h"
#include "service/reply_header.h"
#include "service/resume_rules.h"

namespace morvane {

namespace {

constexpr long kReceiveBufferBytes = 256L * 1024L;
// How often, at the longest, the receiver hears that the request still runs, bytes or none:
// half the 100 ms it promises, so that a receiver that reports at most every 50 ms still
// reports within them.
constexpr std::chrono::milliseconds kRunningInterval{50};

RangeReplyHead HeadOf(const ReplyHeader& header, long status) {
    RangeReplyHead head;
    head.status = status;
    head.contentType = header.ContentType();
    head.contentRange = header.ContentRange();
    head.validator = header.Head().validator;
    head.contentLength = header.ContentLength();
    return head;
}

struct Exchange {
    Exchange(RangeReceiver& r, std::int64_t most) : receiver(r), maxBodyBytes(most) {}

    RangeReceiver& receiver;
    const std::int64_t maxBodyBytes;
    ReplyHeader header;
    bool headGiven = false;
    bool abandoned = false;
    // The body may bring this many bytes; more is refused.
    std::int64_t allowed = 0;
    std::int64_t received = 0;
    bool announced = false;  // the bound is what the reply announced, not maxBodyBytes
    bool tooLong = false;

    // The final reply's header has ended: the receiver hears its head, and the body's bound is
    // set from what it announced.
    bool GiveHead(long status) {
        const RangeReplyHead head = HeadOf(header, status);
        headGiven = true;
        allowed = maxBodyBytes;
        if (head.contentLength >= 0) {
            allowed = head.contentLength;
            announced = true;
        } else if (head.status == 206) {
            if (const auto range = ParseContentRange(head.contentRange)) {
                allowed = range->last - range->first + 1;
                announced = true;
            }
        }
        if (!receiver.Head(head)) abandoned = true;
        return !abandoned;
    }
};

size_t OnHeader(char* data, size_t size, size_t count, void* userData) {
    auto* x = static_cast<Exchange*>(userData);
    const size_t bytes = size * count;
    // Once the final reply's header has ended, the lines that follow (trailers) change nothing.
    if (x->header.Take(std::string_view(data, bytes)) && !x->GiveHead(x->header.Status()))
        return 0;  // stops the transfer
    return bytes;
}

size_t OnBody(char* data, size_t size, size_t count, void* userData) {
    auto* x = static_cast<Exchange*>(userData);
    const size_t bytes = size * count;
    if (!x->headGiven) return 0;
    if (std::int64_t(bytes) > x->allowed - x->received) {
        x->tooLong = true;
        return 0;
    }
    x->received += std::int64_t(bytes);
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
    // Either goes into a header line of its own: a control byte would end it there.
    if (HasControl(range) || HasControl(ifRange)) {
        end.error = "the range or the validator of the request holds a control byte";
        return end;
    }
    CurlEasy easy;
    if (!easy.Valid()) {
        end.error = "libcurl could not start a transfer";
        return end;
    }
    easy.PrepareGet(url);
    CURL* h = easy.Handle();
    CurlHeaderList headers;
    headers.Add("Range: " + range);
    if (!ifRange.empty()) headers.Add("If-Range: " + ifRange);
    Exchange x(receiver, m_maxBodyBytes);
    const CurlTimeouts timeouts = CurrentCurlTimeouts();
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, long(timeouts.minimumSpeed));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, StallSeconds(timeouts.stall));
    LimitToDeadline(h, m_deadline);
    const CURLcode code = PerformWaking(h, kRunningInterval, [&x] {
        if (!x.receiver.Running()) x.abandoned = true;
        return !x.abandoned;
    });
    if (x.abandoned) {
        end.end = TransferEnd::Complete;
        end.abandoned = true;
    } else if (x.tooLong) {
        // A body that goes on past what its reply announced is no part of the archive: it
        // would fill the disk and hold the run.
        end.end = TransferEnd::Refused;
        end.error = x.announced
                        ? "the body is longer than the " + std::to_string(x.allowed) +
                              " bytes its reply announced"
                        : "the body, of no announced length, is longer than " +
                              std::to_string(x.allowed) + " bytes";
    } else if (code == CURLE_OK && !x.header.LatestEnded()) {
        // The connection closed inside the reply's header: a cut line, like a cut body.
        end.end = TransferEnd::NetworkFailure;
        end.error = "the reply ended inside its header";
    } else if (code == CURLE_OK) {
        // A reply with no head of its own (a redirect libcurl did not follow): the receiver
        // still hears its status.
        if (!x.headGiven && !x.GiveHead(easy.ResponseCode())) end.abandoned = true;
        end.end = TransferEnd::Complete;
    } else {
        end.end = IsNetworkFailure(code) ? TransferEnd::NetworkFailure : TransferEnd::Refused;
        end.error = easy.ErrorText(code);
    }
    return end;
}

}  // namespace morvane
