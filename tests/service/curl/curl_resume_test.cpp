// The adapter taking up a cut download against the local status service: each way a server
// may answer the request for the rest, and names planted where the partial lives.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "service/curl/curl_file_transfer.h"
#include "service/resume_rules.h"
#include "status_service.h"
#include "test_folder.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;
using tools::Fault;

const std::string kArchive = test::NoiseBytes(3 * 1024 * 1024 + 777, 11);
const std::string kChanged = test::NoiseBytes(2 * 1024 * 1024 + 99, 12);
constexpr std::int64_t kCut = 1536 * 1024;  // past the first write buffer

class CurlResumeTest : public ::testing::Test {
protected:
    CurlResumeTest() {
        WriteBytes(m_served / "ABC.zip", kArchive);
        WriteBytes(m_served / "ABC-v2.zip", kChanged);
        m_service = std::make_unique<tools::StatusService>(m_served.Path());
    }

    std::string Url() const { return m_service->downloadBaseUrl() + "ABC.zip"; }
    std::string Local() const { return (m_download / "ABC.zip").string(); }
    fs::path Partial() const { return m_download / ".morvane-partial" / "ABC.zip"; }
    fs::path Record() const { return m_download / ".morvane-partial" / "ABC.zip.record"; }

    TransferOutcome Attempt() { return m_transfer.Attempt(Url(), Local(), {}); }

    // The lines the service logged for the archive.
    std::vector<std::string> Asked() const {
        std::vector<std::string> out;
        for (const auto& line : m_service->requests())
            if (line.find("ABC.zip") != std::string::npos) out.push_back(line);
        return out;
    }

    TempFolder m_served;
    TempFolder m_download;
    std::unique_ptr<tools::StatusService> m_service;
    CurlFileTransfer m_transfer;
};

struct ResumeCase {
    const char* name;
    Fault first;   // on the path for the first attempt
    Fault second;  // set for the second one
    const std::string* result;
    bool resumed;  // the second attempt appended to what the first kept
};

void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }

class CurlResumeCaseTest : public CurlResumeTest,
                           public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(CurlResumeCaseTest, SecondAttemptEndsWithTheWholeBodyOfOneVersion) {
    const ResumeCase& c = GetParam();
    m_service->setFault("/MorvaneFtp/ABC.zip", c.first);
    const TransferOutcome cut = Attempt();
    ASSERT_EQ(cut.end, TransferEnd::NetworkFailure) << cut.error;
    ASSERT_EQ(cut.held, kCut);
    EXPECT_FALSE(fs::exists(Local()));
    EXPECT_EQ(ReadBytes(Partial()), kArchive.substr(0, kCut));

    m_service->setFault("/MorvaneFtp/ABC.zip", c.second);
    const TransferOutcome done = Attempt();
    ASSERT_EQ(done.end, TransferEnd::Complete) << done.error;
    EXPECT_EQ(ReadBytes(Local()), *c.result);
    EXPECT_EQ(done.resumedFrom, c.resumed ? kCut : 0) << ::testing::PrintToString(Asked());
    EXPECT_FALSE(fs::exists(m_download / ".morvane-partial"));

    const auto asked = Asked();
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0], "GET /MorvaneFtp/ABC.zip");
    // The second attempt names what it holds and of which version.
    EXPECT_EQ(
        asked[1].rfind(
            "GET /MorvaneFtp/ABC.zip Range: bytes=" + std::to_string(kCut) + "- If-Range: ", 0),
        0u)
        << asked[1];
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CurlResumeCaseTest,
    ::testing::Values(
        ResumeCase{"PartialReplyIsAppended", Fault::CutOnce(kCut), Fault{}, &kArchive, true},
        ResumeCase{"LastModifiedServesWithoutAnEtag", Fault::CutOnce(kCut).WithoutEtag(),
                   Fault::NoEtag(), &kArchive, true},
        ResumeCase{"ServerIgnoringRangesStartsAgain", Fault::CutOnce(kCut), Fault::IgnoreRange(),
                   &kArchive, false},
        ResumeCase{"ChangedFileStartsAgainWithTheNewOne", Fault::ChangeAfterCut(kCut, "ABC-v2.zip"),
                   Fault{}, &kChanged, false}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return info.param.name; });

// A record that does not agree with what the server has: the held bytes go, and the body is
// asked for whole in the same attempt.
TEST_F(CurlResumeTest, DisagreementsStartAgainFromNothing) {
    m_service->setFault("/MorvaneFtp/ABC.zip", Fault::CutOnce(kCut));
    ASSERT_EQ(Attempt().end, TransferEnd::NetworkFailure);
    const auto record = ParsePartialRecord(ReadBytes(Record()));
    ASSERT_TRUE(record.has_value());
    const std::int64_t size = std::int64_t(kArchive.size());
    struct Case {
        const char* name;
        std::int64_t total;  // written into the record
        std::int64_t held;   // bytes left in the partial
    };
    const Case cases[] = {
        {"a 206 of another total", size + 10, kCut},
        {"a 416 past the end", size + 10, size + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(Partial().parent_path());
        WriteBytes(Partial(), (kArchive + std::string(64, 'x')).substr(0, size_t(c.held)));
        WriteBytes(Record(), FormatPartialRecord({record->url, record->validator, c.total}));
        const TransferOutcome done = Attempt();
        ASSERT_EQ(done.end, TransferEnd::Complete) << done.error;
        EXPECT_EQ(done.resumedFrom, 0);
        EXPECT_EQ(ReadBytes(Local()), kArchive);
        const auto asked = Asked();
        EXPECT_EQ(asked.back(), "GET /MorvaneFtp/ABC.zip");
        EXPECT_NE(asked[asked.size() - 2].find("Range: bytes=" + std::to_string(c.held) + "-"),
                  std::string::npos);
    }
}

// A record naming the ETag, and a server that now sends only Last-Modified: to this client
// that is another version, and it starts again.
TEST_F(CurlResumeTest, ValidatorOfAnotherKindStartsAgain) {
    m_service->setFault("/MorvaneFtp/ABC.zip", Fault::CutOnce(kCut));
    ASSERT_EQ(Attempt().end, TransferEnd::NetworkFailure);
    m_service->setFault("/MorvaneFtp/ABC.zip", Fault::NoEtag());
    const TransferOutcome done = Attempt();
    ASSERT_EQ(done.end, TransferEnd::Complete) << done.error;
    EXPECT_EQ(done.resumedFrom, 0);
    EXPECT_EQ(ReadBytes(Local()), kArchive);
}

// Links planted where the partial and its folder live never carry a write outside.
TEST_F(CurlResumeTest, PlantedLinksAreNeverWrittenThrough) {
    TempFolder outside;
    {
        std::error_code error;
        fs::create_symlink("target", outside / "probe", error);
        if (error) GTEST_SKIP() << "symbolic links cannot be made on this system (Wine); the test plants them";
        fs::remove(outside / "probe", error);
    }
    WriteBytes(outside / "victim", "must stay");
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const fs::path folder = m_download / ".morvane-partial";
    const Case cases[] = {
        {"a link at the archive's name with .part",
         [&] { fs::create_symlink(outside / "victim", m_download / "ABC.zip.part"); }},
        {"the folder is a link to another folder",
         [&] { fs::create_directory_symlink(outside.Path(), folder); }},
        {"the folder is a link to a file", [&] { fs::create_symlink(outside / "victim", folder); }},
        {"the partial is a link",
         [&] {
             fs::create_directory(folder);
             fs::create_symlink(outside / "victim", folder / "ABC.zip");
         }},
        {"the record is a link",
         [&] {
             fs::create_directory(folder);
             fs::create_symlink(outside / "victim", folder / "ABC.zip.record");
         }},
        {"the partial is a second name of an outside file",
         [&] {
             fs::create_directory(folder);
             fs::create_hard_link(outside / "victim", folder / "ABC.zip");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::remove(Local());
        fs::remove(m_download / "ABC.zip.part");
        c.plant();
        m_service->setFault("/MorvaneFtp/ABC.zip", Fault::CutOnce(kCut));
        EXPECT_EQ(Attempt().end, TransferEnd::NetworkFailure);
        const TransferOutcome done = Attempt();
        EXPECT_EQ(done.end, TransferEnd::Complete) << done.error;
        EXPECT_EQ(ReadBytes(Local()), kArchive);
        EXPECT_EQ(ReadBytes(outside / "victim"), "must stay");
        EXPECT_EQ(test::FolderContents(outside.Path()),
                  (std::vector<std::pair<std::string, std::string>>{{"victim", "must stay"}}));
        EXPECT_FALSE(fs::is_symlink(Local()));
    }
}

// A slow drip above one byte a second but under the minimum speed is a stalled download.
TEST_F(CurlResumeTest, DripUnderTheMinimumSpeedIsStalled) {
    test::ScopedTimeouts timeouts({5000ms, 5000ms, 1000ms});
    WriteBytes(m_served / "SLOW.zip", kArchive.substr(0, 20000));
    // 400 bytes a second: the whole body would come in 50 seconds.
    m_service->setFault("/MorvaneFtp/SLOW.zip", Fault::Drip(40, 100ms));
    const auto started = std::chrono::steady_clock::now();
    const TransferOutcome outcome = m_transfer.Attempt(m_service->downloadBaseUrl() + "SLOW.zip",
                                                       (m_download / "SLOW.zip").string(), {});
    EXPECT_EQ(outcome.end, TransferEnd::NetworkFailure);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_FALSE(fs::exists(m_download / "SLOW.zip"));
}

}  // namespace
}  // namespace morvane
