#include "status_service.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fault.h"
#include "manifest.h"
#include "service/curl/curl_http_client.h"
#include "service/list_reply.h"
#include "test_folder.h"

namespace morvane::tools {
namespace {

using namespace std::chrono_literals;
using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// Columns are 1-based, as the package list record counts them.
std::string Columns(const std::string& line, size_t first, size_t last) {
    return line.substr(first - 1, last - first + 1);
}

ManifestEntry Entry(std::string name, std::string localFile, std::string code, std::string date,
                    std::string time) {
    ManifestEntry entry;
    entry.name = std::move(name);
    entry.localFile = std::move(localFile);
    entry.code = std::move(code);
    entry.date = std::move(date);
    entry.time = std::move(time);
    return entry;
}

TEST(ListRecordLineTest, PutsEachFieldInItsColumns) {
    const ManifestEntry entry = Entry("PAYROLL", "Payroll.exe", "007", "05/03/2024", "14:30:00");
    const std::string line = ListRecordLine(entry, 123456);
    ASSERT_EQ(line.size(), 129u);
    EXPECT_EQ(Columns(line, 1, 50), "PAYROLL" + std::string(43, ' '));
    EXPECT_EQ(Columns(line, 50, 99), " Payroll.exe" + std::string(38, ' '));
    EXPECT_EQ(Columns(line, 100, 100), " ");
    EXPECT_EQ(Columns(line, 101, 103), "007");
    EXPECT_EQ(Columns(line, 104, 113), "05/03/2024");
    EXPECT_EQ(Columns(line, 114, 121), "  123456");
    EXPECT_EQ(Columns(line, 122, 129), "14:30:00");
}

TEST(ListRecordLineTest, CutsWhatDoesNotFit) {
    const ManifestEntry entry = Entry(std::string(49, 'N') + "overflow",
                                      std::string(49, 'F') + "overflow", "1", "05/03/2024", "");
    const std::string line = ListRecordLine(entry, 1234567890);
    ASSERT_EQ(line.size(), 129u);
    // Column 50 stays blank so neither field takes a character of the other.
    EXPECT_EQ(Columns(line, 1, 50), std::string(49, 'N') + " ");
    EXPECT_EQ(Columns(line, 51, 100), std::string(49, 'F') + " ");
    EXPECT_EQ(Columns(line, 101, 103), "1  ");
    EXPECT_EQ(Columns(line, 114, 121), "99999999");
    EXPECT_EQ(Columns(line, 122, 129), std::string(8, ' '));
}

TEST(ManifestTest, ReadsEntriesAndSkipsCommentsAndBlankLines) {
    const auto entries = ParseManifest(
        "# name\tlocal file\tcode\tdate\ttime\tsize\tdetails\tarchive\r\n"
        "\n"
        "PAY ROLL (A+B)\tPayroll.exe\t007\t05/03/2024\r\n"
        "UPDATE\tUpdate.exe\t 12\t01/02/2023\t08:00:00\t42\tupdate.txt\tother.zip\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "PAY ROLL (A+B)");
    EXPECT_EQ(entries[0].code, "007");
    EXPECT_EQ(entries[0].date, "05/03/2024");
    EXPECT_FALSE(entries[0].size.has_value());
    EXPECT_EQ(entries[1].code, " 12");
    EXPECT_EQ(entries[1].time, "08:00:00");
    EXPECT_EQ(entries[1].size, 42);
    EXPECT_EQ(entries[1].details, "update.txt");
    EXPECT_EQ(entries[1].archive, "other.zip");
}

TEST(ManifestTest, MalformedLinesAreNamed) {
    const std::pair<const char*, const char*> cases[] = {
        {"A\tA.exe\t001\n", "line 1"},
        {"# comment\nA\tA.exe\t001\t01/01/2024\t\tmany\n", "line 2"},
        {"A\tA.exe\t001\t01/01/2024\t\t-5\n", "line 1"},
        {" \tA.exe\t001\t01/01/2024\n", "line 1"},
        {"A\tA.exe\t001\t01/01/2024\t\t1\td\ta\textra\n", "line 1"},
    };
    for (const auto& [text, where] : cases) {
        try {
            ParseManifest(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
        }
    }
}

TEST(ManifestTest, PackageCodeAndCodeNumberFollowTheClientsRules) {
    EXPECT_EQ(PackageCodeOf("PAY ROLL (A+B)"), "PAYROLLAB");
    EXPECT_EQ(PackageCodeOf("TEMP-MORVANE"), "TEMPMORVANE");
    EXPECT_EQ(PackageCodeOf("MORVANE 3.0"), "MORVANE3.0");
    EXPECT_EQ(CodeNumber("007"), 7);
    EXPECT_EQ(CodeNumber(" 12"), 12);
    EXPECT_EQ(CodeNumber("ABC"), 0);
    EXPECT_EQ(CodeNumber("000"), 0);
}

TEST(ParseFaultTest, ReadsEveryKindAndRefusesTheRest) {
    struct Case {
        const char* text;
        FaultKind kind;
        std::chrono::milliseconds pause;
        std::int64_t bytes;
        const char* location;
    };
    const Case good[] = {
        {"delay:1500", FaultKind::Delay, 1500ms, 0, ""},
        {"drip:10:200", FaultKind::Drip, 200ms, 10, ""},
        {"close-with-length:1000", FaultKind::CloseWithLength, 0ms, 1000, ""},
        {"close-without-length:0", FaultKind::CloseWithoutLength, 0ms, 0, ""},
        {"wrong-length:+50", FaultKind::WrongLength, 0ms, 50, ""},
        {"wrong-length:-50", FaultKind::WrongLength, 0ms, -50, ""},
        {"status-500", FaultKind::Status500, 0ms, 0, ""},
        {"status-404", FaultKind::Status404, 0ms, 0, ""},
        {"redirect:http://127.0.0.1:8/x", FaultKind::Redirect, 0ms, 0, "http://127.0.0.1:8/x"},
        {"redirect-loop", FaultKind::RedirectLoop, 0ms, 0, ""},
        {"endless", FaultKind::EndlessBody, 0ms, 0, ""},
        {"cut-once:4096", FaultKind::CutOnce, 0ms, 4096, ""},
        {"ignore-range", FaultKind::IgnoreRange, 0ms, 0, ""},
        {"change-after-cut:10:ABC-v2.zip", FaultKind::ChangeAfterCut, 0ms, 10, "ABC-v2.zip"},
        {"multi-range-200", FaultKind::MultiRangeWhole, 0ms, 0, ""},
        {"multi-range-one-part", FaultKind::MultiRangeOnePart, 0ms, 0, ""},
        {"change-after-first:ABC-v2.zip", FaultKind::ChangeAfterFirst, 0ms, 0, "ABC-v2.zip"},
        {"endless-drip:2048:100", FaultKind::EndlessDrip, 100ms, 2048, ""},
        {"overlong:1", FaultKind::Overlong, 0ms, 1, ""},
        {"cut-header:17", FaultKind::CutHeader, 0ms, 17, ""},
        {"cut-header:0", FaultKind::CutHeader, 0ms, 0, ""},
        {"trailers", FaultKind::Trailers, 0ms, 0, ""},
    };
    for (const Case& c : good) {
        const auto fault = ParseFault(c.text);
        ASSERT_TRUE(fault.has_value()) << c.text;
        EXPECT_EQ(fault->kind, c.kind) << c.text;
        EXPECT_EQ(fault->pause, c.pause) << c.text;
        EXPECT_EQ(fault->bytes, c.bytes) << c.text;
        EXPECT_EQ(fault->location, c.location) << c.text;
    }
    for (const char* bad : {"", "delay", "delay:", "delay:-1", "delay:5:5", "drip:10", "drip:0:10",
                            "close-with-length:-1", "close-with-length:x", "status-500:1",
                            "redirect:", "slow", "endless:1", "cut-once", "cut-once:-5",
                            "ignore-range:1", "change-after-cut:10", "change-after-cut:10:",
                            "change-after-cut:x:F", "no-etag:1", "multi-range-200:1",
                            "change-after-first", "change-after-first:", "endless-drip:0:10",
                            "endless-drip:10", "overlong:0", "overlong:-1", "cut-header",
                            "cut-header:-1", "trailers:1"})
        EXPECT_FALSE(ParseFault(bad).has_value()) << bad;
    const auto noEtag = ParseFault("no-etag");
    ASSERT_TRUE(noEtag.has_value());
    EXPECT_EQ(noEtag->kind, FaultKind::None);
    EXPECT_TRUE(noEtag->noEtag);
    EXPECT_FALSE(ParseFault("ignore-range")->noEtag);
}

class StatusServiceTest : public ::testing::Test {
protected:
    void Start() { m_service = std::make_unique<StatusService>(m_folder.Path()); }

    HttpReply Get(const std::string& url) {
        HttpReply reply = m_client.OpenUrl(url);
        EXPECT_FALSE(reply.failed) << url << ": " << reply.error;
        return reply;
    }
    std::string Query(const std::string& query) {
        return Get(m_service->queryServiceUrl() + query).body;
    }

    TempFolder m_folder;
    std::unique_ptr<StatusService> m_service;
    CurlHttpClient m_client;
};

TEST_F(StatusServiceTest, AnswersTheFourRequestsFromTheManifest) {
    WriteBytes(m_folder / "manifest.tsv",
              "PAYROLL\tPayroll.exe\t007\t05/03/2024\t14:30:00\t\tpayroll.txt\n"
              "LEDGER\tLedger.exe\t012\t06/03/2024\t\t999\n");
    WriteBytes(m_folder / "PAYROLL.zip", std::string(4321, 'z'));
    WriteBytes(m_folder / "payroll.txt", "Nuova stampa dei cedolini.");
    Start();

    const ManifestEntry payroll = Entry("PAYROLL", "Payroll.exe", "007", "05/03/2024", "14:30:00");
    const ManifestEntry ledger = Entry("LEDGER", "Ledger.exe", "012", "06/03/2024", "");
    EXPECT_EQ(Query("?ID=AB1&CODT=A"),
              ListRecordLine(payroll, 4321) + "\r\n" + ListRecordLine(ledger, 999) + "\r\n");
    EXPECT_EQ(Query("?CODP=7&CODT=M&TIPO=V&DATP=01/01/2001"), "Nuova stampa dei cedolini.");
    EXPECT_EQ(Query("?CODP=12&CODT=M&TIPO=V&DATP=01/01/2001"), "");
    EXPECT_EQ(Query("?CODP=8&CODT=M&TIPO=V&DATP=01/01/2001"), "");
    EXPECT_EQ(Query("?ID=AB1&CODT=L&TIPO=S&CODP=007"), "OK");
    EXPECT_EQ(Get(m_service->downloadBaseUrl() + "PAYROLL.zip").body, std::string(4321, 'z'));
}

// The client's own reading of the list gives back what the manifest says.
TEST_F(StatusServiceTest, ListReplyDecodesBackToTheManifest) {
    const std::string longName(49, 'L');
    WriteBytes(m_folder / "manifest.tsv",
              "PAY ROLL (A+B)\tPayroll.exe\t007\t05/03/2024\t14:30:00\n"
              "UPDATE\tUpdate.exe\t 12\t29/02/2024\t\t99999999\n" +
                  longName + "\t" + std::string(49, 'F') + "\tABC\t31/12/2023\t23.59.58\t0\n");
    WriteBytes(m_folder / "PAYROLLAB.zip", std::string(123456, 'z'));
    Start();

    const auto records = ListRecordsOfReply(Query("?ID=AB1&CODT=A"));
    ASSERT_EQ(records.size(), 3u);
    struct Expected {
        std::string name, localFile, code;
        CalendarDate date;
        std::int32_t size;
        TimeOfDay time;
    };
    const Expected expected[] = {
        {"PAY ROLL (A+B)", "Payroll.exe", "007", {2024, 3, 5}, 123456, {14, 30, 0}},
        {"UPDATE", "Update.exe", " 12", {2024, 2, 29}, 99999999, {0, 0, 0}},
        {longName, std::string(49, 'F'), "ABC", {2023, 12, 31}, 0, {23, 59, 58}},
    };
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(records[i].name, expected[i].name);
        EXPECT_EQ(records[i].localFile, expected[i].localFile);
        EXPECT_EQ(records[i].code, expected[i].code);
        EXPECT_EQ(records[i].date, expected[i].date);
        EXPECT_EQ(records[i].size, expected[i].size);
        EXPECT_EQ(records[i].time, expected[i].time);
    }
}

TEST_F(StatusServiceTest, ListsNoPackagesAsNoAndServesAListFileAsItIs) {
    Start();
    EXPECT_EQ(Query("?ID=AB1&CODT=A"), "NO");
    const std::string raw = "  short line\n31/02/2024 is no date\r\n";
    WriteBytes(m_folder / "list.txt", raw);
    EXPECT_EQ(Query("?ID=AB1&CODT=A"), raw);
}

TEST_F(StatusServiceTest, ArchiveIsFoundByThePackageCodeOfItsName) {
    WriteBytes(m_folder / "manifest.tsv",
              "PAY ROLL (A+B)\tPayroll.exe\t007\t05/03/2024\n"
              "LEDGER\tLedger.exe\t012\t06/03/2024\t\t\t\tarchives/ledger-v2.zip\n");
    std::filesystem::create_directories(m_folder / "archives");
    WriteBytes(m_folder / "PAYROLLAB.zip", "payroll archive");
    WriteBytes(m_folder / "archives" / "ledger-v2.zip", "ledger archive");
    Start();
    EXPECT_EQ(Get(m_service->downloadBaseUrl() + "PAYROLLAB.zip").body, "payroll archive");
    EXPECT_EQ(Get(m_service->downloadBaseUrl() + "LEDGER.zip").body, "ledger archive");
    // The list gives the archive's size when the manifest gives none.
    EXPECT_EQ(Columns(Query("?ID=AB1&CODT=A"), 114, 121), "      15");
}

TEST_F(StatusServiceTest, ServesASignatureFromBesideItsArchive) {
    WriteBytes(m_folder / "manifest.tsv",
              "PAY ROLL (A+B)\tPayroll.exe\t007\t05/03/2024\n"
              "LEDGER\tLedger.exe\t012\t06/03/2024\t\t\t\tarchives/ledger-v2.zip\n"
              "UNSIGNED\tUnsigned.exe\t013\t06/03/2024\n");
    std::filesystem::create_directories(m_folder / "archives");
    WriteBytes(m_folder / "PAYROLLAB.zip", "payroll archive");
    WriteBytes(m_folder / "PAYROLLAB.zip.sig", "payroll signature\n");
    WriteBytes(m_folder / "archives" / "ledger-v2.zip", "ledger archive");
    WriteBytes(m_folder / "archives" / "ledger-v2.zip.sig", "ledger signature\n");
    WriteBytes(m_folder / "UNSIGNED.zip", "unsigned archive");
    Start();
    const struct {
        const char* file;
        int status;
        const char* body;  // nullptr: an error page
    } cases[] = {
        {"PAYROLLAB.zip.sig", 200, "payroll signature\n"},
        {"LEDGER.zip.sig", 200, "ledger signature\n"},
        {"UNSIGNED.zip.sig", 404, nullptr},
        {"NOSUCH.zip.sig", 404, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const HttpReply reply = Get(m_service->downloadBaseUrl() + c.file);
        EXPECT_EQ(reply.status, c.status);
        if (c.body != nullptr) {
            EXPECT_EQ(reply.body, c.body);
        }
    }
}

TEST_F(StatusServiceTest, NeverServesAFileOutsideItsFolder) {
    TempFolder outside;
    WriteBytes(outside / "secret.zip", "secret");
    const std::filesystem::path served = m_folder / "served";
    std::filesystem::create_directories(served);
    WriteBytes(m_folder / "secret.zip", "secret");
    m_service = std::make_unique<StatusService>(served);
    for (const char* name :
         {"..%2Fsecret.zip", "%2E%2E%2Fsecret.zip", "..%5Csecret.zip", "../secret.zip"}) {
        const HttpReply reply = Get(m_service->downloadBaseUrl() + name);
        EXPECT_EQ(reply.body.find("secret"), std::string::npos) << name;
        EXPECT_TRUE(reply.body.starts_with("<html>")) << name << ": " << reply.body;
    }
}

TEST_F(StatusServiceTest, LogsEveryRequestLineInOrderInMemoryAndInTheFolder) {
    Start();
    Query("?ID=AB1&CODT=A");
    Get(m_service->downloadBaseUrl() + "MISSING.zip");
    Query("?ID=AB1&CODT=L&TIPO=C");
    const std::vector<std::string> expected{
        "GET /MorvaneFtp.asp?ID=AB1&CODT=A",
        "GET /MorvaneFtp/MISSING.zip",
        "GET /MorvaneFtp.asp?ID=AB1&CODT=L&TIPO=C",
    };
    EXPECT_EQ(m_service->requests(), expected);
    EXPECT_EQ(ReadBytes(m_folder / "requests.log"),
              expected[0] + "\n" + expected[1] + "\n" + expected[2] + "\n");
}

TEST_F(StatusServiceTest, FaultOnAWholeRequestWinsOverItsPath) {
    Start();
    m_service->setFault("/MorvaneFtp.asp", Fault::Status500());
    m_service->setFault("/MorvaneFtp.asp?ID=AB1&CODT=L", Fault::Status404());
    EXPECT_NE(Query("?ID=AB1&CODT=L").find("404"), std::string::npos);
    EXPECT_NE(Query("?ID=AB1&CODT=A").find("500"), std::string::npos);
    m_service->clearFaults();
    EXPECT_EQ(Query("?ID=AB1&CODT=L"), "OK");
}

TEST_F(StatusServiceTest, StopEndsAReplyThatIsStillWaiting) {
    Start();
    m_service->setFault("/MorvaneFtp.asp", Fault::Delay(600s));
    HttpReply reply;
    std::thread client(
        [this, &reply] { reply = m_client.OpenUrl(m_service->queryServiceUrl() + "?CODT=L"); });
    while (m_service->requests().empty()) std::this_thread::sleep_for(10ms);
    m_service->stop();  // would wait out the ten minutes if the delay did not end
    client.join();
    EXPECT_NE(reply.body, "OK");
}

TEST(StatusServiceStartTest, RefusesAMissingFolderAndAMalformedManifest) {
    TempFolder folder;
    EXPECT_THROW(StatusService(folder / "missing"), std::runtime_error);
    WriteBytes(folder / "manifest.tsv", "only\tthree\tfields\n");
    EXPECT_THROW(StatusService(folder.Path()), std::runtime_error);
}

}  // namespace
}  // namespace morvane::tools
