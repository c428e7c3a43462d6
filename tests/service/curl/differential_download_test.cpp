#include "service/differential_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "service/archive_rebuild.h"
#include "service/curl/curl_range_fetcher.h"
#include "status_service.h"
#include "support/zip_fixture.h"
#include "test_folder.h"

namespace morvane {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;
using tools::Fault;
using End = DifferentialDownload::End;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The faults that write the reply themselves find their connection on Linux only.
#ifdef _WIN32
#define SKIP_WITHOUT_RAW_REPLIES() GTEST_SKIP() << "the service writes raw replies on Linux only"
#else
#define SKIP_WITHOUT_RAW_REPLIES() (void)0
#endif

// A package of sixty entries and its next release, in which two of them changed.
std::vector<test::ZipFixtureEntry> Release(int release) {
    std::vector<test::ZipFixtureEntry> entries;
    for (int i = 0; i < 60; ++i) {
        const bool changed = release > 1 && (i == 3 || i == 41);
        entries.push_back({"file" + std::to_string(i) + ".dat",
                           test::NoiseBytes(20000 + 97 * i, unsigned(i + (changed ? 1000 : 0)))});
    }
    return entries;
}

const std::string kOld = test::MakeZipBytes(Release(1));
const std::string kNew = test::MakeZipBytes(Release(2));
const std::string kOther = test::MakeZipBytes({{"other.txt", "another release"}});

// Counts the requests and can make the service misbehave from a given one on.
class CountingFetcher final : public RangeFetcher {
public:
    explicit CountingFetcher(RangeFetcher& inner) : m_inner(inner) {}
    std::function<void(int)> beforeRequest;
    int requests = 0;
    RangeRequestEnd Fetch(const std::string& url, const std::string& range,
                          const std::string& ifRange, RangeReceiver& receiver) override {
        ++requests;
        if (beforeRequest) beforeRequest(requests);
        return m_inner.Fetch(url, range, ifRange, receiver);
    }

private:
    RangeFetcher& m_inner;
};

class DifferentialDownloadTest : public ::testing::Test {
protected:
    DifferentialDownloadTest() {
        WriteBytes(m_served / "PKG.zip", kNew);
        WriteBytes(m_served / "OTHER.zip", kOther);
        WriteBytes(Local(), kOld);
        m_service = std::make_unique<tools::StatusService>(m_served.Path());
    }
    std::string Url() const { return m_service->downloadBaseUrl() + "PKG.zip"; }
    static constexpr const char* kPath = "/MorvaneFtp/PKG.zip";
    // The fault set for the path from the request numbered `request` of an attempt on.
    void FaultFrom(int request, const Fault& fault) {
        m_fetcher.requests = 0;
        m_fetcher.beforeRequest = [this, request, fault](int n) {
            if (n == request) m_service->setFault(kPath, fault);
        };
    }
    std::filesystem::path Local() const { return m_download / "PKG.zip"; }

    TempFolder m_served, m_download;
    std::unique_ptr<tools::StatusService> m_service;
    CurlRangeFetcher m_curl;
    CountingFetcher m_fetcher{m_curl};
};

struct ServerCase {
    const char* name;
    Fault fault;
    End end;
    bool oneRangePerRequest;
};

void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

class DifferentialServerTest : public DifferentialDownloadTest,
                               public ::testing::WithParamInterface<ServerCase> {};

// Whatever the server does with ranges, the archive in place is the server's byte for byte,
// and with ranges it took only the two changed entries, the directory and the tail.
TEST_P(DifferentialServerTest, GivesTheServersArchiveByteForByte) {
    const ServerCase& c = GetParam();
    m_service->setFault("/MorvaneFtp/PKG.zip", c.fault);
    DifferentialDownload download(m_fetcher, Url(), Local());
    const auto outcome = download.Attempt({});
    ASSERT_EQ(outcome.end, c.end) << outcome.reason << outcome.transfer.error;
    EXPECT_EQ(ReadBytes(Local()), kNew);
    EXPECT_EQ(test::FolderContents(m_download.Path()).size(), 1u);
    const auto& stats = download.Statistics();
    EXPECT_EQ(stats.oneRangePerRequest, c.oneRangePerRequest);
    EXPECT_EQ(stats.requests, std::size_t(m_fetcher.requests));
    if (c.end == End::Rebuilt) {
        EXPECT_EQ(stats.entriesCopied, 58u);
        // Two entries of about 20 KB, the directory and the 16 KiB of the tail.
        EXPECT_LT(stats.received, 80000u) << download.Summary();
        EXPECT_EQ(stats.total, kNew.size());
    }
    if (c.end == End::Rebuilt && !c.oneRangePerRequest) {
        EXPECT_EQ(stats.requests, 2u);
    }
    // Every request after the first names the validator the first reply gave.
    const auto requests = m_service->requests();
    ASSERT_EQ(requests.size(), std::size_t(m_fetcher.requests));
    EXPECT_EQ(requests[0].find("If-Range"), std::string::npos) << requests[0];
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_NE(requests[i].find("If-Range: "), std::string::npos) << requests[i];
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DifferentialServerTest,
    ::testing::Values(
        ServerCase{"several ranges in one reply", Fault{}, End::Rebuilt, false},
        ServerCase{"only Last-Modified", Fault::NoEtag(), End::Rebuilt, false},
        ServerCase{"several ranges answered whole", Fault::MultiRangeWhole(), End::Rebuilt, true},
        ServerCase{"several ranges answered as one part", Fault::MultiRangeOnePart(),
                   End::Rebuilt, true},
        ServerCase{"ranges ignored", Fault::IgnoreRange(), End::CameWhole, false},
        ServerCase{"a slow line", Fault::Drip(64 * 1024, std::chrono::milliseconds(1)),
                   End::Rebuilt, false}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(DifferentialDownloadTest, AnArchiveThatChangesOnTheServerIsLeftToTheWholeDownload) {
    WriteBytes(m_served / "PKG2.zip", kOther);
    m_service->setFault("/MorvaneFtp/PKG.zip", Fault::ChangeAfterFirst("PKG2.zip"));
    DifferentialDownload download(m_fetcher, Url(), Local());
    const auto outcome = download.Attempt({});
    ASSERT_EQ(outcome.end, End::WholeInstead);
    EXPECT_NE(outcome.reason.find("changed"), std::string::npos) << outcome.reason;
    // The previous archive is as it was and nothing of the attempt is left.
    EXPECT_EQ(test::FolderContents(m_download.Path()),
              (std::vector<std::pair<std::string, std::string>>{{"PKG.zip", kOld}}));
}

TEST_F(DifferentialDownloadTest, APreviousArchiveThatIsNoneOrHasNothingInCommonGoesWhole) {
    for (const std::string& previous : {std::string("not an archive"), kOther}) {
        WriteBytes(Local(), previous);
        DifferentialDownload download(m_fetcher, Url(), Local());
        const auto outcome = download.Attempt({});
        EXPECT_EQ(outcome.end, End::WholeInstead);
        EXPECT_FALSE(outcome.reason.empty());
        EXPECT_EQ(ReadBytes(Local()), previous);
    }
}

// A cut keeps what came: the next attempt asks only for the rest.
TEST_F(DifferentialDownloadTest, ACutKeepsWhatArrivedAndTheNextAttemptContinuesIt) {
    test::ScopedTimeouts timeouts({std::chrono::milliseconds(5000), std::chrono::milliseconds(5000),
                                   std::chrono::milliseconds(1000)});
    m_fetcher.beforeRequest = [this](int request) {
        // The parts' request is cut after 30,000 bytes.
        if (request == 2) m_service->setFault("/MorvaneFtp/PKG.zip", Fault::CutOnce(30000));
    };
    DifferentialDownload download(m_fetcher, Url(), Local());
    const auto cut = download.Attempt({});
    ASSERT_EQ(cut.end, End::Failed);
    EXPECT_EQ(cut.transfer.end, TransferEnd::NetworkFailure) << cut.transfer.error;
    EXPECT_EQ(ReadBytes(Local()), kOld);
    EXPECT_TRUE(std::filesystem::exists(m_download / "PKG.zip.rebuild.record"));
    const std::uint64_t afterCut = download.Statistics().received;

    // A later attempt, as a later run would make it.
    DifferentialDownload again(m_fetcher, Url(), Local());
    const auto done = again.Attempt({});
    ASSERT_EQ(done.end, End::Rebuilt) << done.reason << done.transfer.error;
    EXPECT_EQ(ReadBytes(Local()), kNew);
    EXPECT_EQ(test::FolderContents(m_download.Path()).size(), 1u);
    // The second attempt fetched the tail again and less than the first attempt's parts.
    EXPECT_LT(again.Statistics().received, afterCut + DifferentialDownload::kTailBytes);
    const auto requests = m_service->requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_NE(requests[1], requests[3]) << "the same ranges asked again";
}

TEST_F(DifferentialDownloadTest, ProgressCountsTheBytesToFetch) {
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    DifferentialDownload download(m_fetcher, Url(), Local());
    ASSERT_EQ(download.Attempt([&](std::int64_t done, std::int64_t total) {
                  reports.emplace_back(done, total);
              }).end,
              End::Rebuilt);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().first, reports.back().second);
    EXPECT_LT(reports.back().second, std::int64_t(kNew.size()) / 4);
}

// Trailers after a chunked body, which would name another body (another ETag, a length of 0,
// another Content-Range), change nothing: the archive is rebuilt from ranges as without them.
TEST_F(DifferentialDownloadTest, TrailersAfterTheBodyChangeNothing) {
    SKIP_WITHOUT_RAW_REPLIES();
    m_service->setFault(kPath, Fault::Trailers());
    DifferentialDownload download(m_fetcher, Url(), Local());
    const auto outcome = download.Attempt({});
    ASSERT_EQ(outcome.end, End::Rebuilt) << outcome.reason << outcome.transfer.error;
    EXPECT_EQ(ReadBytes(Local()), kNew);
    EXPECT_EQ(test::FolderContents(m_download.Path()).size(), 1u);
    EXPECT_EQ(download.Statistics().entriesCopied, 58u);
}

// A range reply whose body goes on past what it announced is refused as a whole download's is,
// and leaves nothing of the attempt; one whose header is cut is a cut line, worth another
// attempt. Either way the previous archive stays as it was.
TEST_F(DifferentialDownloadTest, ARangeReplyLongerThanAnnouncedOrCutInItsHeaderFails) {
    SKIP_WITHOUT_RAW_REPLIES();
    test::ScopedTimeouts timeouts({milliseconds(5000), milliseconds(5000), milliseconds(1000)});
    const struct {
        const char* name;
        int fromRequest;  // 1: the archive's end; 2: the parts
        Fault fault;
        TransferEnd end;
        const char* error;
    } cases[] = {
        {"the end's body overlong", 1, Fault::Overlong(5000), TransferEnd::Refused,
         "longer than the 16384 bytes its reply announced"},
        {"the parts' body overlong", 2, Fault::Overlong(5000), TransferEnd::Refused,
         "bytes its reply announced"},
        {"the end's header cut", 1, Fault::CutHeader(40), TransferEnd::NetworkFailure,
         "the reply ended inside its header"},
        {"the parts' header cut", 2, Fault::CutHeader(40), TransferEnd::NetworkFailure,
         "the reply ended inside its header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_service->clearFaults();
        ArchiveRebuild::Remove(Local());
        FaultFrom(c.fromRequest, c.fault);
        DifferentialDownload download(m_fetcher, Url(), Local());
        const auto outcome = download.Attempt({});
        ASSERT_EQ(outcome.end, End::Failed) << outcome.reason;
        EXPECT_EQ(outcome.transfer.end, c.end);
        EXPECT_NE(outcome.transfer.error.find(c.error), std::string::npos) << outcome.transfer.error;
        EXPECT_EQ(m_fetcher.requests, c.fromRequest);
        EXPECT_EQ(ReadBytes(Local()), kOld);
        if (c.end == TransferEnd::Refused) {
            EXPECT_EQ(test::FolderContents(m_download.Path()).size(), 1u);
        }
    }
}

// The download's deadline ends a range request on a slow line as a cut one: soon after the
// deadline, with what arrived kept, and a later attempt continues it. A deadline reached in the
// request for the archive's end leaves the previous archive alone.
TEST_F(DifferentialDownloadTest, TheDeadlineEndsASlowRangeRequestAsACut) {
    for (const int request : {1, 2}) {
        SCOPED_TRACE(request == 1 ? "the archive's end" : "the parts");
        m_service->clearFaults();
        ArchiveRebuild::Remove(Local());
        // 500 bytes every 100 ms: well above the stall limit, and many seconds for the
        // end's 16 KiB or the parts' 40 KB.
        FaultFrom(request, Fault::Drip(500, milliseconds(100)));
        const auto started = steady_clock::now();
        m_curl.SetDeadline(started + milliseconds(1500));
        DifferentialDownload download(m_fetcher, Url(), Local());
        const auto cut = download.Attempt({});
        const auto took = steady_clock::now() - started;
        m_curl.SetDeadline(steady_clock::time_point::max());
        ASSERT_EQ(cut.end, End::Failed) << cut.reason;
        EXPECT_EQ(cut.transfer.end, TransferEnd::NetworkFailure) << cut.transfer.error;
        EXPECT_LT(took, milliseconds(4000));
        EXPECT_EQ(m_fetcher.requests, request);
        EXPECT_EQ(ReadBytes(Local()), kOld);
        if (request == 1) {
            EXPECT_EQ(test::FolderContents(m_download.Path()).size(), 1u);
            continue;
        }
        EXPECT_GT(cut.transfer.held, 0);
        ASSERT_TRUE(std::filesystem::exists(m_download / "PKG.zip.rebuild.record"));
        const auto requests = m_service->requests();

        m_service->clearFaults();
        DifferentialDownload again(m_fetcher, Url(), Local());
        const auto done = again.Attempt({});
        ASSERT_EQ(done.end, End::Rebuilt) << done.reason << done.transfer.error;
        EXPECT_EQ(ReadBytes(Local()), kNew);
        // The later attempt asked only for what had not come.
        const auto after = m_service->requests();
        ASSERT_EQ(after.size(), requests.size() + 2);
        EXPECT_NE(after[requests.size() - 1], after.back());
        WriteBytes(Local(), kOld);
    }
}

// On a line silent between its pieces the progress is still reported, so that the window stays
// responsive; and at each report what arrived is recorded, since the window may end the program
// there (Esci) and what came must stay for the next run.
TEST_F(DifferentialDownloadTest, ProgressComesOnASilentLineWithWhatArrivedRecorded) {
    // The parts in pieces of 8000 bytes, 400 ms apart.
    FaultFrom(2, Fault::Drip(8000, milliseconds(400)));
    struct Report {
        steady_clock::time_point at;
        std::int64_t done;
        std::uint64_t recorded;  // bytes the rebuild's record says are in place; 0 for none
    };
    std::vector<Report> reports;
    bool recordTrue = true;
    DifferentialDownload download(m_fetcher, Url(), Local());
    const auto outcome = download.Attempt([&](std::int64_t done, std::int64_t) {
        Report r{steady_clock::now(), done, 0};
        const std::filesystem::path recordFile = m_download / "PKG.zip.rebuild.record";
        if (m_fetcher.requests == 2 && std::filesystem::exists(recordFile)) {
            const auto record = ParseRebuildRecord(ReadBytes(recordFile));
            const std::string bytes = ReadBytes(m_download / "PKG.zip.rebuild");
            if (!record) {
                recordTrue = false;
            } else {
                r.recorded = record->done.Bytes();
                // Every byte the record claims is on the disk and the server's.
                for (const ByteSpan& span : record->done.Spans())
                    if (span.End() > bytes.size() ||
                        bytes.compare(span.first, span.length, kNew, span.first, span.length) != 0)
                        recordTrue = false;
            }
        }
        reports.push_back(r);
    });
    ASSERT_EQ(outcome.end, End::Rebuilt) << outcome.reason << outcome.transfer.error;
    EXPECT_TRUE(recordTrue);
    // The reports while the parts came: from the first with the record written.
    std::vector<Report> parts;
    for (const Report& r : reports)
        if (r.recorded > 0) parts.push_back(r);
    ASSERT_GE(parts.size(), 10u);
    milliseconds longest{0};
    for (std::size_t i = 1; i < parts.size(); ++i)
        longest = std::max(longest, std::chrono::duration_cast<milliseconds>(parts[i].at -
                                                                             parts[i - 1].at));
    // The line is silent 400 ms at a time; the reports come far more often.
    EXPECT_LT(longest, milliseconds(300));
    // What the record holds grows with what came, not only at the end.
    std::size_t grown = 0;
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (parts[i].done > parts[i - 1].done) {
            EXPECT_GE(parts[i].recorded, parts[i - 1].recorded + std::uint64_t(parts[i].done -
                                                                               parts[i - 1].done))
                << "report " << i;
            ++grown;
        }
    EXPECT_GE(grown, 3u);
}

}  // namespace
}  // namespace morvane
