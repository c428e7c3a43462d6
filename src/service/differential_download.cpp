#include "service/differential_download.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <system_error>

#include "service/archive_rebuild.h"
#include "service/multipart_byteranges.h"
#include "service/resume_rules.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

// A directory larger than this is not held in memory: such an archive comes whole.
constexpr std::uint64_t kMaxDirectoryBytes = 64u * 1024 * 1024;
constexpr std::size_t kCopyChunk = 1024 * 1024;
constexpr std::uint64_t kSaveEveryBytes = 1024 * 1024;
// Bytes of a single-part reply that fall between the ranges asked for and are read through:
// no more than a request for the next range would cost.
constexpr std::uint64_t kMaxGapRead = DifferentialDownload::kMergeGapOneRangeBytes;
// Progress is reported at most this often: the window repaints and takes Esci on each report.
// The fetcher hears from the line at least every 50 ms, so a report comes within 100 ms.
constexpr std::chrono::milliseconds kReportInterval{50};

class LambdaReceiver final : public RangeReceiver {
public:
    std::function<bool(const RangeReplyHead&)> onHead;
    std::function<bool(const char*, std::size_t)> onBody;
    std::function<bool()> onRunning;
    std::uint64_t received = 0;
    bool headSeen = false;
    RangeReplyHead head;

    bool Head(const RangeReplyHead& h) override {
        head = h;
        headSeen = true;
        return onHead(h);
    }
    bool Body(const char* data, std::size_t size) override {
        received += size;
        return onBody(data, size);
    }
    bool Running() override { return onRunning ? onRunning() : true; }
};

class FileReader {
public:
    explicit FileReader(const fs::path& path) : m_in(path, std::ios::binary) {
        std::error_code ec;
        m_size = fs::file_size(path, ec);
        if (ec) m_in.close();
    }
    bool Ok() const { return m_in.is_open(); }
    void Close() { m_in.close(); }
    std::uint64_t Size() const { return m_size; }
    std::optional<std::string> Read(std::uint64_t offset, std::uint64_t length) {
        if (!m_in.is_open() || offset > m_size || length > m_size - offset) return std::nullopt;
        std::string out(std::size_t(length), '\0');
        m_in.clear();
        m_in.seekg(std::streamoff(offset));
        m_in.read(out.data(), std::streamsize(length));
        if (std::uint64_t(m_in.gcount()) != length) return std::nullopt;
        return out;
    }

private:
    std::ifstream m_in;
    std::uint64_t m_size = 0;
};

std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::optional<ArchiveLayout> ReadArchiveLayout(const fs::path& file, std::string& why) {
    FileReader in(file);
    if (!in.Ok()) {
        why = "it cannot be read";
        return std::nullopt;
    }
    ArchiveLayout layout;
    layout.size = in.Size();
    const std::uint64_t tailLength = std::min(layout.size, kZipEndSearchBytes);
    const auto tail = in.Read(layout.size - tailLength, tailLength);
    if (!tail) {
        why = "it cannot be read";
        return std::nullopt;
    }
    const auto end = ParseZipEnd(*tail, layout.size, why);
    if (!end) return std::nullopt;
    if (end->directorySize > kMaxDirectoryBytes) {
        why = "its directory is too large";
        return std::nullopt;
    }
    const auto directory = in.Read(end->directoryOffset, end->directorySize);
    if (!directory) {
        why = "its directory cannot be read";
        return std::nullopt;
    }
    auto entries = ParseCentralDirectory(*directory, end->entryCount, why);
    if (!entries) return std::nullopt;
    layout.end = *end;
    layout.entries = std::move(*entries);
    return layout;
}

// One attempt: its requests, the plan and the file being rebuilt.
class DifferentialDownload::Run {
public:
    Run(DifferentialDownload& d, const ProgressFn& progress) : m_d(d), m_progress(progress) {}

    Outcome Go() {
        if (auto tail = FetchTail()) return *tail;
        if (auto known = ReadTargetLayout()) return *known;
        std::string why;
        FileReader base(m_d.m_local);
        const auto baseLayout = ReadArchiveLayout(m_d.m_local, why);
        if (!baseLayout) return Whole("the previous archive does not read as an archive: " + why);
        const BaseReader readBase = [&base](std::uint64_t offset, std::uint64_t length) {
            return base.Read(offset, length);
        };
        const auto plan = PlanDifferential(m_target, *baseLayout, readBase, why);
        if (!plan) return Whole("the new archive's entries do not read: " + why);
        m_d.m_stats.planned = plan->FetchBytes();
        m_d.m_stats.entries = m_target.entries.size();
        m_d.m_stats.entriesCopied = plan->entriesCopied;
        if (plan->FetchBytes() * kMostFetchedDenominator > m_total * kMostFetchedNumerator)
            return Whole(std::to_string(plan->FetchBytes()) + " of " + std::to_string(m_total) +
                         " bytes would be fetched");

        std::string error;
        m_rebuild = ArchiveRebuild::Open(m_d.m_local, m_d.m_url, m_validator, m_total, error);
        if (!m_rebuild) return Whole(error);
        // The server's bytes already here, then the copies of what it did not send.
        if (!m_rebuild->Write(m_knownFirst, m_known.data(), m_known.size())) return LocalFailure();
        for (const CopyPiece& piece : plan->copies)
            for (const ByteSpan& span : m_rebuild->Done().Missing({{piece.first, piece.length}}))
                if (!Copy(base, piece.baseFirst + (span.first - piece.first), span))
                    return m_baseUnreadable ? Whole("the previous archive cannot be read")
                                            : LocalFailure();
        if (!m_rebuild->Save()) return LocalFailure();

        m_toFetch = m_fetched + Bytes(m_rebuild->Done().Missing(plan->fetches));
        if (!Report(true)) return LocalFailure();
        if (auto fetched = FetchParts(plan->fetches)) return *fetched;

        for (const HeaderCheck& check : plan->checks) {
            const auto header = m_rebuild->Read(check.first, check.length);
            const ZipEntryRecord& entry = m_target.entries[check.entry];
            if (!header || !HeaderCheckHolds(check, entry, *header)) {
                m_rebuild->Discard();
                return Whole("the local header of \"" + entry.name +
                             "\" is not the previous archive's");
            }
        }
        // The previous archive is replaced next: it may not be held open (Windows refuses to
        // replace an open file).
        base.Close();
        if (!Report(true) || !m_rebuild->Complete()) return LocalFailure();
        return {End::Rebuilt, {TransferEnd::Complete, 0, 0, {}}, {}};
    }

private:
    static std::uint64_t Bytes(const std::vector<ByteSpan>& spans) {
        std::uint64_t n = 0;
        for (const ByteSpan& s : spans) n += s.length;
        return n;
    }

    Outcome Whole(std::string reason) {
        if (m_rebuild) m_rebuild->Discard();
        else ArchiveRebuild::Remove(m_d.m_local);
        return {End::WholeInstead, {}, std::move(reason)};
    }

    Outcome LocalFailure() {
        Outcome o{End::Failed, {TransferEnd::LocalFailure, 0, 0, m_rebuild ? m_rebuild->Error() : ""},
                  {}};
        if (m_rebuild) m_rebuild->Discard();
        return o;
    }

    // A failed request: what arrived is kept for the next attempt when the line failed (cut,
    // stalled, the download's deadline reached); a reply refused (a body longer than it
    // announced) leaves nothing of the attempt.
    Outcome Failed(const RangeRequestEnd& end) {
        Outcome o{End::Failed, {end.end, 0, 0, end.error}, {}};
        if (m_rebuild && end.end != TransferEnd::NetworkFailure) {
            m_rebuild->Discard();
        } else if (m_rebuild) {
            if (!m_rebuild->Save()) return LocalFailure();
            o.transfer.held = std::int64_t(m_rebuild->Done().Bytes());
        }
        return o;
    }

    // The progress, at most every kReportInterval unless now. The window may end the program
    // there (Esci), so what arrived is recorded first and stays for the next run. False when
    // it cannot be recorded.
    bool Report(bool now = false) {
        if (!m_progress) return true;
        const auto time = std::chrono::steady_clock::now();
        if (!now && time - m_lastReport < kReportInterval) return true;
        m_lastReport = time;
        if (m_rebuild && m_unsaved > 0) {
            m_unsaved = 0;
            if (!m_rebuild->Save()) return false;
        }
        m_progress(std::int64_t(m_fetched), std::int64_t(m_toFetch));
        return true;
    }

    RangeRequestEnd Request(const std::string& range, LambdaReceiver& receiver) {
        ++m_d.m_stats.requests;
        const RangeRequestEnd end =
            m_d.m_fetcher.Fetch(m_d.m_url, range, m_validator, receiver);
        m_d.m_stats.received += receiver.received;
        return end;
    }

    bool Copy(FileReader& base, std::uint64_t baseFirst, const ByteSpan& span) {
        for (std::uint64_t done = 0; done < span.length;) {
            const std::uint64_t n = std::min<std::uint64_t>(kCopyChunk, span.length - done);
            const auto bytes = base.Read(baseFirst + done, n);
            if (!bytes) {
                m_baseUnreadable = true;
                return false;
            }
            if (!m_rebuild->Write(span.first + done, bytes->data(), bytes->size())) return false;
            done += n;
        }
        return true;
    }

    // The last bytes of the archive, with its validator and length. A server that ignores
    // ranges sends the whole archive instead, which is then the download.
    std::optional<Outcome> FetchTail() {
        std::unique_ptr<ArchiveRebuild> whole;
        std::uint64_t wholeAt = 0;
        std::string error;
        LambdaReceiver r;
        r.onHead = [&](const RangeReplyHead& h) {
            if (h.status == 206) return true;
            if (h.status == 200 && h.contentLength >= 0) {
                m_total = std::uint64_t(h.contentLength);
                m_toFetch = m_total;
                whole = ArchiveRebuild::Open(m_d.m_local, m_d.m_url, h.validator, m_total, error);
                return whole != nullptr;
            }
            return false;
        };
        r.onBody = [&](const char* data, std::size_t size) {
            if (whole) {
                if (!whole->Write(wholeAt, data, size)) return false;
                wholeAt += size;
                m_fetched = wholeAt;
                Report();
                return true;
            }
            if (m_known.size() + size > kTailBytes) return false;
            m_known.append(data, size);
            return true;
        };
        r.onRunning = [this] { return Report(); };
        // The first request names no validator: it is what this one brings.
        m_validator.clear();
        const RangeRequestEnd end = Request("bytes=-" + std::to_string(kTailBytes), r);
        if (whole) {
            m_d.m_stats.total = m_total;
            if (!whole->Error().empty()) {
                m_rebuild = std::move(whole);
                return LocalFailure();
            }
            if (end.end == TransferEnd::Complete && !end.abandoned && wholeAt == m_total) {
                if (!whole->Complete()) {
                    m_rebuild = std::move(whole);
                    return LocalFailure();
                }
                Report(true);
                return Outcome{End::CameWhole, {TransferEnd::Complete, 0, 0, {}}, {}};
            }
            m_rebuild = std::move(whole);
            // The server ignores ranges: what came of the body cannot be continued.
            RangeRequestEnd cut = end;
            if (cut.end == TransferEnd::Complete) {
                cut.end = TransferEnd::NetworkFailure;
                cut.error = "the body ended after " + std::to_string(wholeAt) + " of " +
                            std::to_string(m_total) + " bytes";
            }
            m_rebuild->Discard();
            m_rebuild.reset();
            return Failed(cut);
        }
        if (end.end != TransferEnd::Complete && !r.headSeen) return Failed(end);
        if (!error.empty()) return Whole(error);
        const RangeReplyHead& h = r.head;
        if (h.status != 206)
            return Whole(h.status == 200 ? "the server sent the whole archive without its length"
                                         : "HTTP status " + std::to_string(h.status) +
                                               " to the request for the archive's end");
        if (end.end != TransferEnd::Complete) return Failed(end);
        const auto range = ParseContentRange(h.contentRange);
        if (!range || std::uint64_t(range->last - range->first + 1) != m_known.size() ||
            range->last != range->total - 1)
            return Whole("the reply for the archive's end is not the range asked for");
        if (h.validator.empty())
            return Whole("the archive has neither an ETag nor a Last-Modified date");
        m_validator = h.validator;
        m_total = std::uint64_t(range->total);
        m_knownFirst = std::uint64_t(range->first);
        m_d.m_stats.total = m_total;
        m_fetched = m_known.size();
        return std::nullopt;
    }

    // Bytes [first, m_knownFirst) put before the known ones, by one range request.
    std::optional<Outcome> FetchBefore(std::uint64_t first) {
        std::string bytes;
        bool changed = false;
        const std::uint64_t length = m_knownFirst - first;
        LambdaReceiver r;
        r.onHead = [&](const RangeReplyHead& h) {
            const auto range = ParseContentRange(h.contentRange);
            changed = h.status != 206 || h.validator != m_validator || !range ||
                      std::uint64_t(range->total) != m_total ||
                      std::uint64_t(range->first) != first ||
                      std::uint64_t(range->last) != m_knownFirst - 1;
            return !changed;
        };
        r.onBody = [&](const char* data, std::size_t size) {
            if (bytes.size() + size > length) return false;
            bytes.append(data, size);
            m_fetched += size;
            Report();
            return true;
        };
        r.onRunning = [this] { return Report(); };
        const RangeRequestEnd end =
            Request(RangeHeaderOf({{first, length}}), r);
        if (changed) return Whole(ChangedReason(r.head));
        if (end.end != TransferEnd::Complete) return Failed(end);
        if (bytes.size() != length) return Failed({TransferEnd::NetworkFailure, false, "the part ended early"});
        m_known = bytes + m_known;
        m_knownFirst = first;
        return std::nullopt;
    }

    std::string ChangedReason(const RangeReplyHead& h) const {
        if (h.status == 200 || h.status == 206 || h.status == 416)
            return "the archive changed on the server (HTTP status " + std::to_string(h.status) +
                   ")";
        return "HTTP status " + std::to_string(h.status) + " to a range request";
    }

    // The end records and the directory of the new archive, from the tail and what precedes it.
    std::optional<Outcome> ReadTargetLayout() {
        std::string why;
        auto end = ParseZipEnd(m_known, m_total, why);
        if (!end && m_knownFirst > 0 && m_known.size() < kZipEndSearchBytes) {
            const std::uint64_t first = m_total > kZipEndSearchBytes ? m_total - kZipEndSearchBytes : 0;
            if (auto failed = FetchBefore(first)) return failed;
            end = ParseZipEnd(m_known, m_total, why);
        }
        if (!end) return Whole("the new archive's end records do not read: " + why);
        if (end->directorySize > kMaxDirectoryBytes)
            return Whole("the new archive's directory is too large");
        if (end->directoryOffset < m_knownFirst)
            if (auto failed = FetchBefore(end->directoryOffset)) return failed;
        const auto entries = ParseCentralDirectory(
            std::string_view(m_known).substr(std::size_t(end->directoryOffset - m_knownFirst),
                                             std::size_t(end->directorySize)),
            end->entryCount, why);
        if (!entries) return Whole("the new archive's directory does not read: " + why);
        m_target.size = m_total;
        m_target.end = *end;
        m_target.entries = *entries;
        return std::nullopt;
    }

    // The next request's ranges, from the first of those still wanted.
    std::vector<ByteSpan> Batch(const std::vector<ByteSpan>& wanted) const {
        std::vector<ByteSpan> batch;
        std::size_t header = 0;
        for (const ByteSpan& s : wanted) {
            const std::size_t length = RangeHeaderOf({s}).size();
            if (!batch.empty() &&
                (m_d.m_stats.oneRangePerRequest || batch.size() == kMaxRangesPerRequest ||
                 header + length > kMaxRangeHeaderBytes))
                break;
            batch.push_back(s);
            header += length;
        }
        return batch;
    }

    static bool Within(const std::vector<ByteSpan>& spans, std::uint64_t first, std::uint64_t n) {
        for (const ByteSpan& s : spans)
            if (first >= s.first && first + n <= s.End()) return true;
        return false;
    }

    // Every byte of fetches not in place yet, in as few requests as the server allows.
    std::optional<Outcome> FetchParts(const std::vector<ByteSpan>& fetches) {
        for (;;) {
            const std::uint64_t gap = m_d.m_stats.oneRangePerRequest ? kMergeGapOneRangeBytes
                                                                     : kMergeGapBytes;
            const std::vector<ByteSpan> wanted =
                MergeSpans(m_rebuild->Done().Missing(fetches), gap);
            if (wanted.empty()) return std::nullopt;
            const std::vector<ByteSpan> batch = Batch(wanted);
            const std::uint64_t before = m_rebuild->Done().Bytes();

            enum class Reply { Parts, Changed, WholeBody, OnePart, BadParts, Refused };
            Reply reply = Reply::Parts;
            std::unique_ptr<MultipartByteranges> multipart;
            std::uint64_t at = 0, gapRead = 0;  // a single part's next byte
            bool writeFailed = false;
            auto take = [&](std::uint64_t offset, const char* data, std::size_t size) {
                if (!m_rebuild->Write(offset, data, size)) {
                    writeFailed = true;
                    return false;
                }
                m_fetched += size;
                // What came is recorded as it comes, so that a run killed in the middle of
                // a long reply loses little of it.
                m_unsaved += size;
                if (m_unsaved >= kSaveEveryBytes) {
                    m_unsaved = 0;
                    if (!m_rebuild->Save()) {
                        writeFailed = true;
                        return false;
                    }
                }
                if (!Report()) {
                    writeFailed = true;
                    return false;
                }
                return true;
            };
            LambdaReceiver r;
            r.onRunning = [&] {
                if (Report()) return true;
                writeFailed = true;
                return false;
            };
            r.onHead = [&](const RangeReplyHead& h) {
                if (h.status == 200 && h.validator == m_validator &&
                    (h.contentLength < 0 || std::uint64_t(h.contentLength) == m_total)) {
                    reply = Reply::WholeBody;  // not wanted: abandoned at once
                    return false;
                }
                if (h.status != 206) {
                    reply = (h.status == 200 || h.status == 416) ? Reply::Changed : Reply::Refused;
                    return false;
                }
                if (h.validator != m_validator) {
                    reply = Reply::Changed;
                    return false;
                }
                if (const auto boundary = MultipartBoundary(h.contentType)) {
                    multipart = std::make_unique<MultipartByteranges>(
                        *boundary, [&](std::uint64_t offset, std::uint64_t total, const char* data,
                                       std::size_t size) {
                            if (total != m_total) {
                                reply = Reply::Changed;
                                return false;
                            }
                            if (!Within(batch, offset, size)) {
                                reply = Reply::BadParts;
                                return false;
                            }
                            return take(offset, data, size);
                        });
                    return true;
                }
                const auto range = ParseContentRange(h.contentRange);
                if (!range || std::uint64_t(range->total) != m_total) {
                    reply = range ? Reply::Changed : Reply::BadParts;
                    return false;
                }
                if (batch.size() > 1) reply = Reply::OnePart;
                at = std::uint64_t(range->first);
                return true;
            };
            r.onBody = [&](const char* data, std::size_t size) {
                if (multipart) return multipart->Feed(data, size);
                // One part: the bytes asked for are taken, a short gap between them read
                // through, and the reply left once it has nothing more that is wanted.
                while (size > 0) {
                    const auto span = std::find_if(batch.begin(), batch.end(), [&](const ByteSpan& s) {
                        return s.End() > at;
                    });
                    if (span == batch.end()) return false;
                    if (at < span->first) {
                        const std::uint64_t skip = std::min<std::uint64_t>(span->first - at, size);
                        gapRead += skip;
                        if (gapRead > kMaxGapRead) return false;
                        at += skip;
                        data += skip;
                        size -= std::size_t(skip);
                        continue;
                    }
                    const std::size_t n = std::size_t(std::min<std::uint64_t>(span->End() - at, size));
                    if (!take(at, data, n)) return false;
                    at += n;
                    data += n;
                    size -= n;
                }
                return true;
            };
            const RangeRequestEnd end = Request(RangeHeaderOf(batch), r);
            if (writeFailed) return LocalFailure();
            switch (reply) {
                case Reply::Changed:
                    return Whole(ChangedReason(r.head));
                case Reply::Refused:
                    return Whole("HTTP status " + std::to_string(r.head.status) +
                                 " to a range request");
                case Reply::WholeBody:
                case Reply::OnePart:
                case Reply::BadParts:
                    if (m_d.m_stats.oneRangePerRequest && reply != Reply::OnePart)
                        return Whole(reply == Reply::WholeBody
                                         ? "the server answers a range with the whole archive"
                                         : "the server's parts are not the ranges asked for");
                    // The server takes one range at a time.
                    m_d.m_stats.oneRangePerRequest = true;
                    if (!m_rebuild->Save()) return LocalFailure();
                    continue;
                case Reply::Parts:
                    break;
            }
            if (end.end != TransferEnd::Complete && !end.abandoned) return Failed(end);
            if (multipart && !multipart->Finished())
                return Failed({TransferEnd::NetworkFailure, false, "the multipart reply ended early"});
            if (!m_rebuild->Save()) return LocalFailure();
            if (m_rebuild->Done().Bytes() == before)
                return Whole("the server's reply brought none of the bytes asked for");
        }
    }

    DifferentialDownload& m_d;
    const ProgressFn& m_progress;
    std::string m_validator;
    std::uint64_t m_total = 0;
    std::string m_known;  // the server's bytes from m_knownFirst to the end
    std::uint64_t m_knownFirst = 0;
    ArchiveLayout m_target;
    std::unique_ptr<ArchiveRebuild> m_rebuild;
    std::uint64_t m_fetched = 0, m_toFetch = 0;
    bool m_baseUnreadable = false;
    std::uint64_t m_unsaved = 0;
    std::chrono::steady_clock::time_point m_lastReport{};
};

DifferentialDownload::DifferentialDownload(RangeFetcher& fetcher, std::string url,
                                           const fs::path& localFile)
    : m_fetcher(fetcher), m_url(std::move(url)), m_local(localFile) {}

DifferentialDownload::Outcome DifferentialDownload::Attempt(const ProgressFn& progress) {
    Run run(*this, progress);
    return run.Go();
}

std::string DifferentialDownload::Summary() const {
    return std::to_string(m_stats.received) + " of " + std::to_string(m_stats.total) +
           " bytes fetched in " + Plural(m_stats.requests, "request", "requests") + " (" +
           (m_stats.oneRangePerRequest ? "one range per request" : "several ranges per request") +
           "), " + std::to_string(m_stats.entriesCopied) + " of " +
           std::to_string(m_stats.entries) + " entries copied from the previous archive";
}

}  // namespace morvane
