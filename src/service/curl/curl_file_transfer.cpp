#include "service/curl/curl_file_transfer.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/paths.h"
#include "service/curl/curl_easy.h"
#include "service/curl/curl_network_failure.h"
#include "service/curl/curl_timeouts.h"
#include "service/curl/curl_waking_perform.h"
#include "service/curl/partial_store.h"
#include "service/reply_header.h"
#include "service/resume_rules.h"

namespace morvane {

namespace {

// The window repaints its progress band on each report; more often than this only slows
// the transfer.
constexpr std::chrono::milliseconds kProgressInterval{100};

// One request and its reply, written to the store in big blocks.
struct Exchange {
    Exchange(PartialStore& s, const ProgressFn& p, const std::string& u, std::int64_t most)
        : store(s), progress(p), url(u), maxBodyBytes(most) {}

    PartialStore& store;
    const ProgressFn& progress;
    const std::string& url;
    const std::int64_t maxBodyBytes;
    std::int64_t held = 0;  // the bytes this request asks to continue; 0 for the whole body
    PartialRecord record;   // of the body continued, then of the body that comes

    ReplyHeader header;
    std::optional<ReplyVerdict> verdict;
    bool writeFailed = false;
    // The body may bring this many bytes: what the reply announced, or the most a package may
    // be when it announced nothing; more is refused.
    std::int64_t allowed = 0;
    std::int64_t received = 0;
    bool tooLong = false;
    std::vector<char> buffer;
    std::chrono::steady_clock::time_point lastReport{};

    // The reply's headers are complete: how its body is taken.
    bool Judge() {
        verdict = JudgeReply(header.Head(), held, record);
        if (*verdict == ReplyVerdict::Whole) {
            record = PartialRecord{url, header.Head().validator, header.ContentLength()};
            // Only a body with a validator and a length can be taken up after a cut.
            const bool resumable = !record.validator.empty() && record.total > 0;
            if (!store.StartAgain(resumable ? std::optional(record) : std::nullopt)) {
                writeFailed = true;
                return false;
            }
            held = 0;
            allowed = record.total >= 0 ? record.total : maxBodyBytes;
        } else if (*verdict == ReplyVerdict::Append) {
            allowed = record.total - held;
        }
        return *verdict == ReplyVerdict::Whole || *verdict == ReplyVerdict::Append;
    }

    // Bytes of the body, refused past what it may bring.
    bool Take(const char* data, std::size_t size) {
        if (std::int64_t(size) > allowed - received) {
            tooLong = true;
            return false;
        }
        received += std::int64_t(size);
        return Write(data, size);
    }

    bool Write(const char* data, std::size_t size) {
        if (writeFailed) return false;
        while (size > 0) {
            const std::size_t room = buffer.capacity() - buffer.size();
            const std::size_t take = size < room ? size : room;
            buffer.insert(buffer.end(), data, data + take);
            data += take;
            size -= take;
            if (buffer.size() == buffer.capacity() && !Flush()) return false;
        }
        return true;
    }

    bool Flush() {
        if (!buffer.empty() && !writeFailed) {
            if (!store.Append(buffer.data(), buffer.size())) writeFailed = true;
            buffer.clear();
        }
        return !writeFailed;
    }
};

size_t OnHeader(char* data, size_t size, size_t count, void* userData) {
    auto* x = static_cast<Exchange*>(userData);
    const size_t bytes = size * count;
    // Once the reply is judged, the lines that follow (trailers) change nothing.
    if (x->header.Take(std::string_view(data, bytes)) && !x->Judge()) return 0;  // stops it
    return bytes;
}

size_t OnBody(char* data, size_t size, size_t count, void* userData) {
    auto* x = static_cast<Exchange*>(userData);
    const size_t bytes = size * count;
    if (!x->verdict || (*x->verdict != ReplyVerdict::Whole && *x->verdict != ReplyVerdict::Append))
        return 0;
    return x->Take(data, bytes) ? bytes : 0;
}

// The progress so far, at most every kProgressInterval; the window is kept responsive there,
// and may end the program: the bytes received are written first.
void Report(Exchange& x, CURL* h) {
    const auto now = std::chrono::steady_clock::now();
    if (now - x.lastReport < kProgressInterval) return;
    x.lastReport = now;
    // What arrived is on the disk before the window may end the program (Esci).
    x.Flush();
    curl_off_t done = 0;
    curl_off_t total = -1;
    curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &done);
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    const std::int64_t base = x.verdict == ReplyVerdict::Append ? x.held : 0;
    x.progress(base + std::int64_t(done), total > 0 ? base + std::int64_t(total) : 0);
}

long StallSeconds(std::chrono::milliseconds stall) {
    const long seconds = long((stall.count() + 999) / 1000);
    return seconds < 1 ? 1 : seconds;
}

}  // namespace

bool IsNetworkFailure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

namespace {

struct Performed {
    CURLcode code = CURLE_OK;
    std::string error;  // the library's words when code is not CURLE_OK
};

Performed Perform(Exchange& x, const ProgressFn& progress,
                  std::chrono::steady_clock::time_point deadline) {
    CurlEasy easy;
    if (!easy.Valid()) return {CURLE_FAILED_INIT, "libcurl could not start a transfer"};
    x.buffer.reserve(CurlFileTransfer::kWriteBufferBytes);
    easy.PrepareGet(x.url);
    CURL* h = easy.Handle();
    CurlHeaderList headers;
    if (x.held > 0) {
        curl_easy_setopt(h, CURLOPT_RANGE, (std::to_string(x.held) + "-").c_str());
        headers.Add("If-Range: " + x.record.validator);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    }
    const CurlTimeouts timeouts = CurrentCurlTimeouts();
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, long(CurlFileTransfer::kReceiveBufferBytes));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, long(timeouts.minimumSpeed));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, StallSeconds(timeouts.stall));
    LimitToDeadline(h, deadline);
    // With progress to report, the transfer wakes to report it while the line is silent too.
    const CURLcode code =
        progress ? PerformWaking(h, kProgressInterval, [&] {
                       Report(x, h);
                       return true;
                   }) : easy.Perform();
    x.Flush();
    return {code, code == CURLE_OK ? std::string() : easy.ErrorText(code)};
}

}  // namespace

TransferOutcome CurlFileTransfer::Attempt(const std::string& url, const std::string& localFilename,
                                          const ProgressFn& progress) {
    TransferOutcome outcome;
    std::string error;
    const std::unique_ptr<PartialStore> store =
        PartialStore::Open(PathFromText(localFilename), error);
    if (!store) {
        outcome.end = TransferEnd::LocalFailure;
        outcome.error = error;
        return outcome;
    }
    const ProgressFn noProgress;
    const ProgressFn& report = progress ? progress : noProgress;

    const std::optional<PartialRecord> record = store->Record();
    const std::int64_t held = store->Held();
    Exchange first(*store, report, url, m_maxBodyBytes);
    if (CanResume(record, url, held)) {
        first.held = held;
        first.record = *record;
    }
    std::unique_ptr<Exchange> again;
    Performed performed = Perform(first, progress, m_deadline);
    Exchange* x = &first;
    if (first.verdict == ReplyVerdict::StartAgain) {
        // The held bytes are no beginning of the body the server has now: ask for the whole.
        again = std::make_unique<Exchange>(*store, report, url, m_maxBodyBytes);
        if (!store->StartAgain(std::nullopt)) {
            first.writeFailed = true;
        } else {
            performed = Perform(*again, progress, m_deadline);
            x = again.get();
        }
    }
    if (x->verdict == ReplyVerdict::Append) outcome.resumedFrom = x->held;

    if (x->writeFailed) {
        outcome.end = TransferEnd::LocalFailure;
        outcome.error = store->Error();
    } else if (x->tooLong) {
        // A body that goes on past its announced length (or, unannounced, past any package)
        // is no package: it would fill the disk and hold the run.
        outcome.end = TransferEnd::Refused;
        outcome.error = x->header.ContentLength() >= 0 || x->verdict == ReplyVerdict::Append
                            ? "the body is longer than the " + std::to_string(x->allowed) +
                                  " bytes its reply announced"
                            : "the body, of no announced length, is longer than " +
                                  std::to_string(x->allowed) + " bytes";
    } else if (performed.code == CURLE_OK && !x->header.LatestEnded()) {
        // The connection closed inside the reply's header: a cut line, like a cut body.
        outcome.end = TransferEnd::NetworkFailure;
        outcome.error = "the reply ended inside its header";
    } else if (x->verdict == ReplyVerdict::Refused || (performed.code == CURLE_OK && !x->verdict)) {
        outcome.end = TransferEnd::Refused;
        outcome.error = "HTTP status " + std::to_string(x->header.Status());
    } else if (performed.code != CURLE_OK) {
        outcome.end =
            IsNetworkFailure(performed.code) ? TransferEnd::NetworkFailure : TransferEnd::Refused;
        outcome.error = performed.error;
    } else if (x->record.total > 0 && store->Held() != x->record.total) {
        outcome.end = TransferEnd::NetworkFailure;
        outcome.error = "the body ended after " + std::to_string(store->Held()) + " of " +
                        std::to_string(x->record.total) + " bytes";
    } else if (!store->Complete()) {
        outcome.end = TransferEnd::LocalFailure;
        outcome.error = store->Error();
    } else {
        outcome.end = TransferEnd::Complete;
        const std::int64_t size = x->record.total > 0 ? x->record.total : 0;
        if (progress) progress(size, size);
        return outcome;
    }

    // Only a cut body with a validator and a length is worth keeping for the next attempt.
    const std::optional<PartialRecord> kept = store->Record();
    if (outcome.end == TransferEnd::NetworkFailure && store->Lasting() &&
        CanResume(kept, url, store->Held()))
        outcome.held = store->Held();
    else
        store->Discard();
    return outcome;
}

bool CurlFileTransfer::Download(const std::string& url, const std::string& localFilename,
                                const ProgressFn& progress, std::string& error) {
    const TransferOutcome outcome = Attempt(url, localFilename, progress);
    error = outcome.error;
    return outcome.end == TransferEnd::Complete;
}

}  // namespace morvane
