// The differential download against nginx, the web server vendors use most for their download
// areas, as Debian's nginx-light ships it: a private server on a free loopback port with its
// own prefix, configuration and root, stopped when the test ends, whatever the outcome.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "service/curl/curl_range_fetcher.h"
#include "service/differential_download.h"
#include "support/zip_fixture.h"
#include "test_folder.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using End = DifferentialDownload::End;

constexpr const char* kNginx = "/usr/sbin/nginx";

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) close(fd);
        return 0;
    }
    close(fd);
    return ntohs(address.sin_port);
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// One nginx in the foreground, as a child of the test, ended by its destructor.
class PrivateNginx {
public:
    PrivateNginx(const fs::path& prefix, const std::string& maxRanges) {
        port = FreeLoopbackPort();
        fs::create_directories(prefix / "logs");
        fs::create_directories(prefix / "temp");
        const std::string p = prefix.string();
        std::string conf = "daemon off;\nmaster_process off;\npid " + p +
                           "/logs/nginx.pid;\nerror_log " + p +
                           "/logs/error.log;\nevents { worker_connections 64; }\nhttp {\n"
                           "  access_log off;\n  client_body_temp_path " + p + "/temp/body;\n"
                           "  proxy_temp_path " + p + "/temp/proxy;\n  fastcgi_temp_path " + p +
                           "/temp/fastcgi;\n  default_type application/zip;\n"
                           "  server {\n    listen 127.0.0.1:" + std::to_string(port) +
                           ";\n    root " + p + "/root;\n" +
                           (maxRanges.empty() ? "" : "    max_ranges " + maxRanges + ";\n") +
                           "  }\n}\n";
        test::WriteBytes(prefix / "nginx.conf", conf);
        m_pid = fork();
        if (m_pid == 0) {
            execl(kNginx, "nginx", "-p", p.c_str(), "-c", (p + "/nginx.conf").c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 200 && !Accepts(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~PrivateNginx() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    bool Running() const { return m_pid > 0 && port > 0 && Accepts(port); }
    int port = 0;

private:
    pid_t m_pid = -1;
};

std::vector<test::ZipFixtureEntry> Release(int release) {
    std::vector<test::ZipFixtureEntry> entries;
    for (int i = 0; i < 40; ++i) {
        const bool changed = release > 1 && (i == 1 || i == 20 || i == 33);
        entries.push_back({"Dati/f" + std::to_string(i) + ".dat",
                           test::NoiseBytes(15000 + 31 * i, unsigned(i + (changed ? 700 : 0)))});
    }
    return entries;
}

struct NginxCase {
    const char* name;
    const char* maxRanges;  // empty: nginx's default, no limit
    End end;
    bool oneRangePerRequest;
};

void PrintTo(const NginxCase& c, std::ostream* out) { *out << c.name; }

class NginxRangeTest : public ::testing::TestWithParam<NginxCase> {};

TEST_P(NginxRangeTest, GivesTheServersArchiveByteForByte) {
    if (!fs::exists(kNginx)) GTEST_SKIP() << "nginx is not installed";
    const NginxCase& c = GetParam();
    test::TempFolder prefix, download;
    const std::string next = test::MakeZipBytes(Release(2));
    fs::create_directories(prefix / "root" / "MorvaneFtp");
    test::WriteBytes(prefix / "root" / "MorvaneFtp" / "PKG.zip", next);
    const fs::path local = download / "PKG.zip";
    test::WriteBytes(local, test::MakeZipBytes(Release(1)));
    PrivateNginx nginx(prefix.Path(), c.maxRanges);
    ASSERT_TRUE(nginx.Running()) << test::ReadBytes(prefix / "logs" / "error.log");

    CurlRangeFetcher fetcher;
    DifferentialDownload d(fetcher,
                           "http://127.0.0.1:" + std::to_string(nginx.port) + "/MorvaneFtp/PKG.zip",
                           local);
    const auto outcome = d.Attempt({});
    ASSERT_EQ(outcome.end, c.end) << outcome.reason << outcome.transfer.error;
    EXPECT_EQ(test::ReadBytes(local), next);
    EXPECT_EQ(test::FolderContents(download.Path()).size(), 1u);
    EXPECT_EQ(d.Statistics().oneRangePerRequest, c.oneRangePerRequest);
    if (c.end == End::Rebuilt) {
        EXPECT_EQ(d.Statistics().entriesCopied, 37u);
        // Three entries of about 15 KB, the directory and the tail.
        EXPECT_LT(d.Statistics().received, 70000u) << d.Summary();
    }
    if (!c.oneRangePerRequest && c.end == End::Rebuilt) {
        EXPECT_EQ(d.Statistics().requests, 2u) << d.Summary();
    }
}

INSTANTIATE_TEST_SUITE_P(MaxRanges, NginxRangeTest,
                         ::testing::Values(NginxCase{"unlimited", "", End::Rebuilt, false},
                                           NginxCase{"one", "1", End::Rebuilt, true},
                                           NginxCase{"none", "0", End::CameWhole, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane

#endif
