#include "service/curl/curl_http_client.h"

#include <gtest/gtest.h>

#include <memory>

#include "status_service.h"
#include "test_folder.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::ScopedTimeouts;
using test::TempFolder;
using tools::Fault;

constexpr size_t kLimit = CurlHttpClient::kMaxReplyBytes;

class CurlHttpClientTest : public ::testing::Test {
protected:
    CurlHttpClientTest() : m_service(std::make_unique<tools::StatusService>(m_folder.Path())) {}

    std::string ReportUrl() const { return m_service->queryServiceUrl() + "?ID=AB1&CODT=L&TIPO=C"; }
    std::string FileUrl(const std::string& name) const {
        return m_service->downloadBaseUrl() + name;
    }

    TempFolder m_folder;
    std::unique_ptr<tools::StatusService> m_service;
    CurlHttpClient m_client;
};

TEST_F(CurlHttpClientTest, ReturnsTheWholeBodyAndSendsTheUrlAsGiven) {
    const HttpReply reply = m_client.OpenUrl(ReportUrl());
    EXPECT_FALSE(reply.failed) << reply.error;
    EXPECT_EQ(reply.body, "OK");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(m_service->requests(),
              std::vector<std::string>{"GET /MorvaneFtp.asp?ID=AB1&CODT=L&TIPO=C"});
}

TEST_F(CurlHttpClientTest, DripFedBodyArrivesWhole) {
    const std::string body = test::NoiseBytes(2000, 1);
    test::WriteBytes(m_folder / "body.txt", body);
    m_service->setFault("/MorvaneFtp/body.txt", Fault::Drip(97, 5ms));
    const HttpReply reply = m_client.OpenUrl(FileUrl("body.txt"));
    EXPECT_FALSE(reply.failed) << reply.error;
    EXPECT_EQ(reply.body, body);
}

// The caller judges an error page like any other reply, so it must get the page itself.
TEST_F(CurlHttpClientTest, ErrorStatusStillGivesItsBody) {
    const std::pair<Fault, int> faults[] = {{Fault::Status404(), 404}, {Fault::Status500(), 500}};
    for (const auto& [fault, status] : faults) {
        m_service->setFault("/MorvaneFtp.asp", fault);
        const HttpReply reply = m_client.OpenUrl(ReportUrl());
        EXPECT_FALSE(reply.failed) << reply.error;
        EXPECT_TRUE(reply.body.starts_with("<html>")) << reply.body;
        // A missing signature file is told from a server in trouble by this alone.
        EXPECT_EQ(reply.status, status);
    }
}

TEST_F(CurlHttpClientTest, FollowsARedirect) {
    m_service->setFault("/MorvaneFtp/old.asp", Fault::Redirect("/MorvaneFtp.asp?ID=AB1&CODT=L"));
    const HttpReply reply = m_client.OpenUrl(FileUrl("old.asp"));
    EXPECT_FALSE(reply.failed) << reply.error;
    EXPECT_EQ(reply.body, "OK");
}

TEST_F(CurlHttpClientTest, ConnectionRefusedIsAFailureNotAnEmptyBody) {
    const std::string url = ReportUrl();
    m_service.reset();  // nothing listens on that port any more
    const HttpReply reply = m_client.OpenUrl(url);
    EXPECT_TRUE(reply.failed);
    EXPECT_FALSE(reply.error.empty());
    EXPECT_TRUE(reply.body.empty());
}

TEST_F(CurlHttpClientTest, ReplySlowerThanTheTimeoutFails) {
    struct Case {
        std::chrono::milliseconds delay;
        std::chrono::milliseconds total;
        bool failed;
    };
    const Case cases[] = {
        {3000ms, 300ms, true},
        {100ms, 5000ms, false},
    };
    for (const Case& c : cases) {
        ScopedTimeouts timeouts({5000ms, c.total, 5000ms});
        m_service->setFault("/MorvaneFtp.asp", Fault::Delay(c.delay));
        const HttpReply reply = m_client.OpenUrl(ReportUrl());
        EXPECT_EQ(reply.failed, c.failed) << "delay " << c.delay.count() << " ms: " << reply.error;
    }
}

TEST_F(CurlHttpClientTest, BodyOverEightMegabytesFails) {
    struct Case {
        const char* what;
        size_t size;
        Fault fault;
        bool failed;
    };
    // A chunked reply is cut after its whole body: the limit must trip before the cut.
    const Case cases[] = {
        {"exactly the limit", kLimit, Fault{}, false},
        {"one byte over, announced", kLimit + 1, Fault{}, true},
        {"one byte over, chunked", kLimit + 1, Fault::CloseWithoutLength(kLimit + 1), true},
        {"endless", 0, Fault::EndlessBody(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body(c.size, 'R');
        test::WriteBytes(m_folder / "big.txt", body);
        m_service->setFault("/MorvaneFtp/big.txt", c.fault);
        const HttpReply reply = m_client.OpenUrl(FileUrl("big.txt"));
        EXPECT_EQ(reply.failed, c.failed) << reply.error;
        if (c.failed)
            EXPECT_NE(reply.error.find("8 MiB"), std::string::npos) << reply.error;
        else
            EXPECT_EQ(reply.body.size(), body.size());
    }
}

TEST_F(CurlHttpClientTest, BrokenRepliesFail) {
    test::WriteBytes(m_folder / "list.txt", std::string(5000, 'L'));
    const std::pair<const char*, Fault> cases[] = {
        {"redirect loop", Fault::RedirectLoop()},
        {"closed mid-body with a length", Fault::CloseWithLength(1000)},
        {"closed mid-body without a length", Fault::CloseWithoutLength(1000)},
        {"length announced too long", Fault::WrongLength(1000)},
    };
    for (const auto& [what, fault] : cases) {
        SCOPED_TRACE(what);
        m_service->setFault("/MorvaneFtp/list.txt", fault);
        const HttpReply reply = m_client.OpenUrl(FileUrl("list.txt"));
        EXPECT_TRUE(reply.failed);
        EXPECT_FALSE(reply.error.empty());
    }
}

}  // namespace
}  // namespace morvane
