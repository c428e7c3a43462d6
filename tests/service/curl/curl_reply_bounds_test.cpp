// Replies that would hold a download or a request for ever, or slip something past the rules:
// bodies that never end or overrun their announced length, a deadline reached in the middle
// of a body, a header the connection cuts, trailers that name another body, and a partial
// record carrying a line break into the request for the rest.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "service/curl/curl_file_transfer.h"
#include "service/curl/curl_http_client.h"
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

const std::string kArchive = test::NoiseBytes(300 * 1024 + 17, 21);

// The faults that write the reply themselves find their connection on Linux only.
#ifdef _WIN32
#define SKIP_WITHOUT_RAW_REPLIES() GTEST_SKIP() << "the service writes raw replies on Linux only"
#else
#define SKIP_WITHOUT_RAW_REPLIES() (void)0
#endif

class CurlReplyBoundsTest : public ::testing::Test {
protected:
    CurlReplyBoundsTest() {
        WriteBytes(m_served / "ABC.zip", kArchive);
        m_service = std::make_unique<tools::StatusService>(m_served.Path());
    }

    std::string Url() const { return m_service->downloadBaseUrl() + "ABC.zip"; }
    std::string Local() const { return (m_download / "ABC.zip").string(); }
    fs::path PartialFolder() const { return m_download / ".morvane-partial"; }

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
};

// A body longer than its reply said, or without a word of its length and longer than any
// package, is refused: nothing is kept and the local file is untouched.
TEST_F(CurlReplyBoundsTest, BodyPastItsLengthIsRefusedAndNothingKept) {
    struct Case {
        const char* name;
        Fault fault;
        std::int64_t most;  // the transfer's limit for a body of no announced length
        const char* why;
    };
    const Case cases[] = {
        {"a chunked body past its Content-Length", Fault::Overlong(1), CurlFileTransfer::kMaxBodyBytes,
         "longer than the 307217 bytes"},
        {"a chunked body far past its Content-Length", Fault::Overlong(5 * 1024 * 1024),
         CurlFileTransfer::kMaxBodyBytes, "longer than the 307217 bytes"},
        {"a body of no length that never ends", Fault::EndlessDrip(64 * 1024, 1ms), 1024 * 1024,
         "of no announced length, is longer than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Local(), "old archive");
        m_service->setFault("/MorvaneFtp/ABC.zip", c.fault);
        CurlFileTransfer transfer(c.most);
        const auto started = std::chrono::steady_clock::now();
        const TransferOutcome outcome = transfer.Attempt(Url(), Local(), {});
        EXPECT_EQ(outcome.end, TransferEnd::Refused) << outcome.error;
        EXPECT_NE(outcome.error.find(c.why), std::string::npos) << outcome.error;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_EQ(ReadBytes(Local()), "old archive");
        EXPECT_FALSE(fs::exists(PartialFolder()));
    }
    // The same body, served whole, still arrives.
    m_service->clearFaults();
    CurlFileTransfer transfer;
    EXPECT_EQ(transfer.Attempt(Url(), Local(), {}).end, TransferEnd::Complete);
    EXPECT_EQ(ReadBytes(Local()), kArchive);
}

// A body dripping above the stall bound, announced or endless, stops at the deadline as a cut
// one: an announced one keeps its bytes and its record, and the next attempt asks for the rest.
TEST_F(CurlReplyBoundsTest, DeadlineEndsASlowBodyAsACutOneThatResumes) {
    // 20 KiB a second: the whole body would take 15 seconds.
    m_service->setFault("/MorvaneFtp/ABC.zip", Fault::Drip(2048, 100ms));
    CurlFileTransfer transfer;
    auto started = std::chrono::steady_clock::now();
    transfer.SetDeadline(started + 1500ms);
    const TransferOutcome cut = transfer.Attempt(Url(), Local(), {});
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(cut.end, TransferEnd::NetworkFailure) << cut.error;
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 5s);
    EXPECT_GT(cut.held, 0);
    EXPECT_LT(cut.held, std::int64_t(kArchive.size()));
    EXPECT_FALSE(fs::exists(Local()));
    EXPECT_TRUE(fs::exists(PartialFolder() / "ABC.zip.record"));

    m_service->clearFaults();
    transfer.SetDeadline(std::chrono::steady_clock::now() + 60s);
    const TransferOutcome done = transfer.Attempt(Url(), Local(), {});
    EXPECT_EQ(done.end, TransferEnd::Complete) << done.error;
    EXPECT_EQ(done.resumedFrom, cut.held);
    EXPECT_EQ(ReadBytes(Local()), kArchive);
    ASSERT_EQ(Asked().size(), 2u);
    EXPECT_NE(Asked()[1].find("Range: bytes=" + std::to_string(cut.held) + "-"), std::string::npos)
        << Asked()[1];

    // An endless body without a length has nothing to keep, and ends all the same.
    fs::remove(Local());
    m_service->setFault("/MorvaneFtp/ABC.zip", Fault::EndlessDrip(2048, 100ms));
    started = std::chrono::steady_clock::now();
    transfer.SetDeadline(started + 1500ms);
    const TransferOutcome endless = transfer.Attempt(Url(), Local(), {});
    took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(endless.end, TransferEnd::NetworkFailure) << endless.error;
    EXPECT_LT(took, 5s);
    EXPECT_EQ(endless.held, 0);
    EXPECT_FALSE(fs::exists(Local()));
}

// The progress function is called while the line is silent too: the window it keeps
// responsive never waits more than a few tenths of a second.
TEST_F(CurlReplyBoundsTest, ProgressComesOftenWhileTheLineIsSilent) {
    m_service->setFault("/MorvaneFtp/ABC.zip", Fault::Delay(1500ms));
    std::vector<std::chrono::steady_clock::time_point> calls;
    CurlFileTransfer transfer;
    const auto started = std::chrono::steady_clock::now();
    const TransferOutcome outcome = transfer.Attempt(
        Url(), Local(), [&](std::int64_t, std::int64_t) { calls.push_back(std::chrono::steady_clock::now()); });
    EXPECT_EQ(outcome.end, TransferEnd::Complete) << outcome.error;
    ASSERT_FALSE(calls.empty());
    auto previous = started;
    std::chrono::steady_clock::duration longest{};
    for (const auto& at : calls) {
        longest = std::max(longest, at - previous);
        previous = at;
    }
    EXPECT_LT(longest, 400ms);
    EXPECT_GE(calls.size(), 8u);
}

// Trailers after a chunked body change nothing of the judged reply: the body is the one that
// came, whole, not the empty one the trailers name.
TEST_F(CurlReplyBoundsTest, TrailersAfterTheBodyChangeNothing) {
    SKIP_WITHOUT_RAW_REPLIES();
    m_service->setFault("/MorvaneFtp/ABC.zip", Fault::Trailers());
    CurlFileTransfer transfer;
    const TransferOutcome outcome = transfer.Attempt(Url(), Local(), {});
    EXPECT_EQ(outcome.end, TransferEnd::Complete) << outcome.error;
    EXPECT_EQ(ReadBytes(Local()), kArchive);
}

// A connection closed inside the reply's header is a failed request for the status service
// and a cut line for a download, never a reply with an empty body.
TEST_F(CurlReplyBoundsTest, HeaderCutByTheConnectionIsNoReply) {
    SKIP_WITHOUT_RAW_REPLIES();
    WriteBytes(m_served / "list.txt", "NO\r\n");
    struct Case {
        const char* name;
        std::int64_t bytes;
    };
    const Case cases[] = {
        {"the status line alone", 17},
        {"cut in the middle of a header line", 30},
        {"cut in the middle of the status line", 9},
        {"every header line but no end", 75},
    };
    CurlHttpClient client;
    CurlFileTransfer transfer;
    const std::string list = m_service->queryServiceUrl() + "?ID=AB1&CODT=A";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service->setFault("/MorvaneFtp.asp", Fault::CutHeader(c.bytes));
        const HttpReply reply = client.OpenUrl(list);
        EXPECT_TRUE(reply.failed) << "status " << reply.status << " body \"" << reply.body << "\"";
        m_service->setFault("/MorvaneFtp/ABC.zip", Fault::CutHeader(c.bytes));
        const TransferOutcome outcome = transfer.Attempt(Url(), Local(), {});
        EXPECT_EQ(outcome.end, TransferEnd::NetworkFailure) << outcome.error;
        EXPECT_FALSE(fs::exists(Local()));
    }
    m_service->clearFaults();
    const HttpReply whole = client.OpenUrl(list);
    EXPECT_FALSE(whole.failed) << whole.error;
    EXPECT_EQ(whole.body, "NO\r\n");
}

// A partial record whose validator holds a line break or another control byte is not taken
// up: the request asks for the whole body and carries no header of the record's making.
TEST_F(CurlReplyBoundsTest, RecordWithAControlByteIsNeverSentBack) {
    const std::string validators[] = {"\"v1\"\rX-Injected: 1", "\"v1\"\r\nX-Injected: 1",
                                      std::string("\"v1\0\"", 5), "\"v1\"\tX", "\"v1\x1b[0m\""};
    for (const std::string& validator : validators) {
        SCOPED_TRACE(validator);
        fs::remove_all(PartialFolder());
        fs::remove(Local());
        fs::create_directory(PartialFolder());
        WriteBytes(PartialFolder() / "ABC.zip", kArchive.substr(0, 1000));
        WriteBytes(PartialFolder() / "ABC.zip.record",
                   "morvane partial download 1\n" + Url() + "\n" + validator + "\n" +
                       std::to_string(kArchive.size()) + "\n");
        const std::size_t before = Asked().size();
        CurlFileTransfer transfer;
        const TransferOutcome outcome = transfer.Attempt(Url(), Local(), {});
        EXPECT_EQ(outcome.end, TransferEnd::Complete) << outcome.error;
        EXPECT_EQ(outcome.resumedFrom, 0);
        EXPECT_EQ(ReadBytes(Local()), kArchive);
        ASSERT_EQ(Asked().size(), before + 1);
        EXPECT_EQ(Asked().back(), "GET /MorvaneFtp/ABC.zip");
    }
}

}  // namespace
}  // namespace morvane
