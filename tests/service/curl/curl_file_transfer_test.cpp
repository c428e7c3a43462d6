#include "service/curl/curl_file_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#ifdef __linux__
#include <sys/resource.h>

#include <csignal>
#endif

#include "status_service.h"
#include "test_folder.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::FolderContents;
using test::ReadBytes;
using test::ScopedTimeouts;
using test::TempFolder;
using test::WriteBytes;
using tools::Fault;
using tools::FaultKind;

// Larger than both the receive and the write buffer, and not a multiple of either.
const std::string kArchive = test::NoiseBytes(3 * 1024 * 1024 + 12345, 7);

class CurlFileTransferTest : public ::testing::Test {
protected:
    CurlFileTransferTest() {
        WriteBytes(m_served / "ABC.zip", kArchive);
        m_service = std::make_unique<tools::StatusService>(m_served.Path());
    }

    std::string Url(const std::string& file = "ABC.zip") const {
        return m_service->downloadBaseUrl() + file;
    }
    std::string Local(const std::string& file = "ABC.zip") const {
        return (m_download / file).string();
    }

    bool Download(const std::string& url, const std::string& local,
                  const ProgressFn& progress = {}) {
        m_error.clear();
        return m_transfer.Download(url, local, progress, m_error);
    }

    TempFolder m_served;
    TempFolder m_download;
    std::unique_ptr<tools::StatusService> m_service;
    CurlFileTransfer m_transfer;
    std::string m_error;
};

TEST_F(CurlFileTransferTest, CompleteTransferIsInPlaceAndNothingElseIsLeft) {
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    ASSERT_TRUE(Download(Url(), Local(), [&](std::int64_t done, std::int64_t total) {
        reports.emplace_back(done, total);
    })) << m_error;
    EXPECT_EQ(FolderContents(m_download.Path()),
              (std::vector<std::pair<std::string, std::string>>{{"ABC.zip", kArchive}}));
    ASSERT_FALSE(reports.empty());
    const auto size = std::int64_t(kArchive.size());
    EXPECT_EQ(reports.back(), std::make_pair(size, size));
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first);
}

TEST_F(CurlFileTransferTest, ReplacesAnOlderFileAndKeepsAnEmptyBody) {
    WriteBytes(m_served / "EMPTY.zip", "");
    WriteBytes(m_download / "ABC.zip", "the archive of the last run");
    WriteBytes(m_download / "EMPTY.zip", "the archive of the last run");
    ASSERT_TRUE(Download(Url(), Local())) << m_error;
    ASSERT_TRUE(Download(Url("EMPTY.zip"), Local("EMPTY.zip"))) << m_error;
    EXPECT_EQ(FolderContents(m_download.Path()), (std::vector<std::pair<std::string, std::string>>{
                                                     {"ABC.zip", kArchive}, {"EMPTY.zip", ""}}));
}

TEST_F(CurlFileTransferTest, ProgressIsReportedAtMostEveryTenthOfASecond) {
    // About a second of small pieces: unthrottled, every piece would bring a report.
    m_service->setFault("/MorvaneFtp/SLOW.zip", Fault::Drip(1024, 10ms));
    WriteBytes(m_served / "SLOW.zip", kArchive.substr(0, 100 * 1024));
    int reports = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Download(Url("SLOW.zip"), Local("SLOW.zip"), [&](std::int64_t, std::int64_t) {
        ++reports;
    })) << m_error;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GT(reports, 0);
    // One per interval, plus the first and the final one.
    EXPECT_LE(reports, elapsed / 100ms + 2);
}

struct FailureCase {
    const char* name;
    const char* file;  // asked from the service
    Fault fault;
    TransferEnd end;
    bool kept;  // what came is kept aside for the next attempt
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class CurlFileTransferFailureTest : public CurlFileTransferTest,
                                    public ::testing::WithParamInterface<FailureCase> {};

// Whatever goes wrong, the download folder is as it was: no archive under its name, an archive
// of an earlier run untouched. Only a body cut by the line, which the server announced with a
// validator and a length, is kept aside in the private folder, with its record.
TEST_P(CurlFileTransferFailureTest, FailsAndLeavesTheFolderAsItWas) {
    const FailureCase& c = GetParam();
    ScopedTimeouts timeouts({5000ms, 5000ms, 1000ms});
    m_service->setFault(std::string("/MorvaneFtp/") + c.file, c.fault);
    for (const bool earlierFile : {false, true}) {
        SCOPED_TRACE(earlierFile ? "over an earlier archive" : "into an empty folder");
        std::filesystem::remove_all(m_download / ".morvane-partial");
        if (earlierFile) WriteBytes(Local(c.file), "the archive of the last run");
        const auto before = FolderContents(m_download.Path());
        const TransferOutcome outcome = m_transfer.Attempt(Url(c.file), Local(c.file), {});
        EXPECT_EQ(outcome.end, c.end);
        EXPECT_FALSE(outcome.error.empty());
        const std::filesystem::path kept = m_download / ".morvane-partial";
        EXPECT_EQ(std::filesystem::exists(kept), c.kept);
        if (c.kept) {
            const std::string held = ReadBytes(kept / c.file);
            EXPECT_EQ(std::int64_t(held.size()), outcome.held);
            EXPECT_GT(held.size(), 0u);
            EXPECT_EQ(held, kArchive.substr(0, held.size()));
            EXPECT_TRUE(std::filesystem::exists(kept / (std::string(c.file) + ".record")));
            std::filesystem::remove_all(kept);
        }
        EXPECT_EQ(FolderContents(m_download.Path()), before);
    }
}

using E = TransferEnd;
INSTANTIATE_TEST_SUITE_P(
    Faults, CurlFileTransferFailureTest,
    ::testing::Values(
        FailureCase{"NoSuchPackage", "NONE.zip", Fault{}, E::Refused, false},
        FailureCase{"ServerError", "ABC.zip", Fault::Status500(), E::Refused, false},
        FailureCase{"ClosedMidBodyWithLength", "ABC.zip", Fault::CloseWithLength(1024 * 1024),
                    E::NetworkFailure, true},
        FailureCase{"ClosedMidBodyWithoutLength", "ABC.zip",
                    Fault::CloseWithoutLength(1024 * 1024), E::NetworkFailure, false},
        FailureCase{"LengthAnnouncedTooLong", "ABC.zip", Fault::WrongLength(4096),
                    E::NetworkFailure, true},
        FailureCase{"RedirectLoop", "ABC.zip", Fault::RedirectLoop(), E::Refused, false},
        FailureCase{"NoReplyAtAll", "ABC.zip", Fault::Delay(10s), E::NetworkFailure, false},
        FailureCase{"StallMidBody", "ABC.zip", Fault::Drip(1024 * 1024 + 1, 10s),
                    E::NetworkFailure, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(CurlFileTransferTest, MissingDownloadFolderFailsWithoutCreatingIt) {
    const std::filesystem::path missing = m_download / "Temp";
    EXPECT_FALSE(Download(Url(), (missing / "ABC.zip").string()));
    EXPECT_NE(m_error.find("Temp"), std::string::npos) << m_error;
    EXPECT_FALSE(std::filesystem::exists(missing));
}

#ifdef __linux__
// A full disk, played by a file-size limit: the write fails past the limit as it would with
// no space left.
TEST_F(CurlFileTransferTest, FullDiskFailsAndRemovesThePartialFile) {
    WriteBytes(m_download / "ABC.zip", "the archive of the last run");
    const auto before = FolderContents(m_download.Path());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 1024 * 1024 + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool result = Download(Url(), Local());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    EXPECT_FALSE(result);
    EXPECT_NE(m_error.find("could not be written"), std::string::npos) << m_error;
    EXPECT_EQ(FolderContents(m_download.Path()), before);
}
#endif

}  // namespace
}  // namespace morvane
