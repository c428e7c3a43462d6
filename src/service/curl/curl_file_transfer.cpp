#include "service/curl/curl_file_transfer.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/paths.h"
#include "service/curl/curl_easy.h"
#include "service/curl/curl_network_failure.h"
#include "service/curl/curl_timeouts.h"
#include "service/curl/partial_store.h"
#include "service/resume_rules.h"

namespace morvane {

namespace {

// The window repaints its progress band on each report; more often than this only slows
// the transfer.
constexpr std::chrono::milliseconds kProgressInterval{100};

class HeaderList {
public:
    ~HeaderList() {
        if (m_list) curl_slist_free_all(m_list);
    }
    void Add(const std::string& line) { m_list = curl_slist_append(m_list, line.c_str()); }
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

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

// One request and its reply, written to the store in big blocks.
struct Exchange {
    Exchange(PartialStore& s, const ProgressFn& p, const std::string& u)
        : store(s), progress(p), url(u) {}

    PartialStore& store;
    const ProgressFn& progress;
    const std::string& url;
    std::int64_t held = 0;  // the bytes this request asks to continue; 0 for the whole body
    PartialRecord record;   // of the body continued, then of the body that comes

    long status = 0;
    std::string contentRange, etag, lastModified;
    std::int64_t contentLength = -1;
    std::optional<ReplyVerdict> verdict;
    bool writeFailed = false;
    std::vector<char> buffer;
    std::chrono::steady_clock::time_point lastReport{};

    // The reply's headers are complete: how its body is taken.
    bool Judge() {
        verdict = JudgeReply(ReplyHead{status, contentRange, ResumeValidator(etag, lastModified)},
                             held, record);
        if (*verdict == ReplyVerdict::Whole) {
            record = PartialRecord{url, ResumeValidator(etag, lastModified), contentLength};
            // Only a body with a validator and a length can be taken up after a cut.
            const bool resumable = !record.validator.empty() && record.total > 0;
            if (!store.StartAgain(resumable ? std::optional(record) : std::nullopt)) {
                writeFailed = true;
                return false;
            }
            held = 0;
        }
        return *verdict == ReplyVerdict::Whole || *verdict == ReplyVerdict::Append;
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
    const std::string line(data, bytes);
    if (StartsWithNoCase(line, "http/")) {
        // A new reply begins (after a redirect or an interim reply): forget the last one's.
        const std::size_t blank = line.find(' ');
        x->status = blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank, nullptr, 10);
        x->contentRange.clear();
        x->etag.clear();
        x->lastModified.clear();
        x->contentLength = -1;
    } else if (StartsWithNoCase(line, "content-range:")) {
        x->contentRange = HeaderValue(line, 14);
    } else if (StartsWithNoCase(line, "etag:")) {
        x->etag = HeaderValue(line, 5);
    } else if (StartsWithNoCase(line, "last-modified:")) {
        x->lastModified = HeaderValue(line, 14);
    } else if (StartsWithNoCase(line, "content-length:")) {
        x->contentLength = std::strtoll(HeaderValue(line, 15).c_str(), nullptr, 10);
    } else if (line == "\r\n" || line == "\n") {
        // Interim replies and the redirects libcurl follows carry no body of ours.
        const bool passing =
            (x->status >= 100 && x->status < 200) || (x->status >= 300 && x->status < 400);
        if (!passing && !x->Judge()) return 0;  // stops the transfer
    }
    return bytes;
}

size_t OnBody(char* data, size_t size, size_t count, void* userData) {
    auto* x = static_cast<Exchange*>(userData);
    const size_t bytes = size * count;
    if (!x->verdict || (*x->verdict != ReplyVerdict::Whole && *x->verdict != ReplyVerdict::Append))
        return 0;
    return x->Write(data, bytes) ? bytes : 0;
}

int OnProgress(void* userData, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
    auto* x = static_cast<Exchange*>(userData);
    const auto now = std::chrono::steady_clock::now();
    if (now - x->lastReport >= kProgressInterval) {
        x->lastReport = now;
        const std::int64_t base = x->verdict == ReplyVerdict::Append ? x->held : 0;
        x->progress(base + std::int64_t(done), total > 0 ? base + std::int64_t(total) : 0);
    }
    return 0;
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

Performed Perform(Exchange& x, const ProgressFn& progress) {
    CurlEasy easy;
    if (!easy.Valid()) return {CURLE_FAILED_INIT, "libcurl could not start a transfer"};
    x.buffer.reserve(CurlFileTransfer::kWriteBufferBytes);
    easy.PrepareGet(x.url);
    CURL* h = easy.Handle();
    HeaderList headers;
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
    if (progress) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode code = easy.Perform();
    x.Flush();
    if (x.status == 0) x.status = easy.ResponseCode();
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
    Exchange first(*store, report, url);
    if (CanResume(record, url, held)) {
        first.held = held;
        first.record = *record;
    }
    std::unique_ptr<Exchange> again;
    Performed performed = Perform(first, progress);
    Exchange* x = &first;
    if (first.verdict == ReplyVerdict::StartAgain) {
        // The held bytes are no beginning of the body the server has now: ask for the whole.
        again = std::make_unique<Exchange>(*store, report, url);
        if (!store->StartAgain(std::nullopt)) {
            first.writeFailed = true;
        } else {
            performed = Perform(*again, progress);
            x = again.get();
        }
    }
    if (x->verdict == ReplyVerdict::Append) outcome.resumedFrom = x->held;

    if (x->writeFailed) {
        outcome.end = TransferEnd::LocalFailure;
        outcome.error = store->Error();
    } else if (x->verdict == ReplyVerdict::Refused || (performed.code == CURLE_OK && !x->verdict)) {
        outcome.end = TransferEnd::Refused;
        outcome.error = "HTTP status " + std::to_string(x->status);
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
