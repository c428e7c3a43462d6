#include "service/differential_download.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace morvane
