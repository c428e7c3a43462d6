// Damaged host files and a damaged package list: the program never crashes on them, reads
// what can be read, starts up as usual, and never takes a column of the list as a path
// outside the upgrade folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "reliability/reliability_support.h"
#include "run/row_text.h"
#include "core/texts.h"
#include "service/status_requests.h"
#include "support/fake_services.h"

namespace morvane::test {
namespace {

constexpr std::size_t kTenMegabytes = 10u * 1024u * 1024u;
const std::string kBom = "\xEF\xBB\xBF";

std::vector<std::string> EighteenFields(const std::string& host, const std::string& work) {
    std::vector<std::string> fields;
    for (int i = 1; i <= 18; ++i) fields.push_back("F" + std::to_string(i));
    fields[2] = host;
    fields[6] = work;
    return fields;
}

std::string Joined(const std::vector<std::string>& fields, const std::string& separator,
                   bool quoted) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += separator;
        out += quoted ? "\"" + fields[i] + "\"" : fields[i];
    }
    return out;
}

// A URL as it goes out: nothing in it that would change or break the request.
bool IsCleanUrl(const std::string& url) {
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) return false;
    }
    return true;
}

// Runs the whole start-up on the damaged file and, when HostRoot was found, a check that finds
// nothing to update, so the run goes on to its normal end.
struct StartUp {
    std::optional<int> loadEnded;
    std::optional<int> runEnded;
};

StartUp LoadAndFinish(RunHarness& h, bool runToTheEnd) {
    StartUp result;
    result.loadEnded = ExitStatusOf([&] { h.program.OnLoad(0, nullptr); });
    if (result.loadEnded || !runToTheEnd) return result;
    h.http.handler = [](const std::string& url) {
        return HttpReply{false, url.find("CODT=A") != std::string::npos ? "NO" : "OK", ""};
    };
    result.runEnded = ExitStatusOf([&] {
        h.program.OnCommand4Click();
        h.program.OnTimer1Tick();
    });
    return result;
}

TEST(DamagedWorkspaceSet, StartUpReadsTheFieldsThatCanBeReadAndGoesOn) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string& host, const std::string& work)> content;
        bool hostReadable;
        bool workReadable;
    };
    const std::vector<Case> cases = {
        {"a byte-order mark before the first field",
         [](auto h, auto w) { return kBom + Joined(EighteenFields(h, w), ",", true) + "\r\n"; },
         true, true},
        {"an unterminated quote in field 1, one field per line",
         [](auto h, auto w) {
             auto f = EighteenFields(h, w);
             return "\"F1\r\n" + Joined({f.begin() + 1, f.end()}, "\r\n", true) + "\r\n";
         },
         true, true},
        {"an unterminated quote in the last field, no final line end",
         [](auto h, auto w) {
             auto text = Joined(EighteenFields(h, w), ",", true);
             text.pop_back();
             return text;
         },
         true, true},
        {"an unterminated quote in field 5, all on one line",
         [](auto h, auto w) {
             auto f = EighteenFields(h, w);
             return Joined({f.begin(), f.begin() + 4}, ",", true) + ",\"F5," +
                    Joined({f.begin() + 5, f.end()}, ",", true) + "\r\n";
         },
         true, false},
        {"doubled quotes inside quotes in fields 1 and 2",
         [](auto h, auto w) {
             auto f = EighteenFields(h, w);
             return std::string("\"F\"\"1\",\"say \"\"ciao\"\"\",") +
                    Joined({f.begin() + 2, f.end()}, ",", true) + "\r\n";
         },
         true, true},
        {"carriage returns alone as line ends",
         [](auto h, auto w) { return Joined(EighteenFields(h, w), "\r", true) + "\r"; }, true,
         true},
        {"NUL bytes in fields that are not used",
         [](auto h, auto w) {
             auto f = EighteenFields(h, w);
             f[0] = std::string("F\0" "1", 3);
             f[3] = std::string("\0\0", 2);
             return Joined(f, ",", false) + "\r\n";
         },
         true, true},
        {"a 10 MB first field",
         [](auto h, auto w) {
             auto f = EighteenFields(h, w);
             f[0] = std::string(kTenMegabytes, 'A');
             return Joined(f, ",", true) + "\r\n";
         },
         true, true},
        {"a 10 MB unquoted last field with no line end",
         [](auto h, auto w) {
             auto f = EighteenFields(h, w);
             f[17] = std::string(kTenMegabytes, 'Z');
             return Joined(f, ",", false);
         },
         true, true},
        {"one 10 MB line with no separator at all",
         [](auto, auto) { return std::string(kTenMegabytes, 'Q'); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunHarness h;
        const std::string autoUpdate = h.host.hostRoot + "/Upgrade/AutoUpdate.set";
        WriteBytes(h.host.currentDirectory + "/Set/Workspace.set",
                      c.content(h.host.hostRoot, h.host.workRoot));

        const auto started = std::chrono::steady_clock::now();
        const StartUp run = LoadAndFinish(h, c.hostReadable);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

        EXPECT_FALSE(run.loadEnded.has_value()) << "start-up ended the program";
        EXPECT_TRUE(h.window.messageBoxes.empty() || run.runEnded.has_value());
        if (c.hostReadable) {
            EXPECT_EQ(h.session.v.HostRoot, h.host.hostRoot);
            EXPECT_EQ(h.window.label(LabelId::Label2), "ABCD");
            EXPECT_EQ(run.runEnded, std::optional<int>(kExitNormal));
            EXPECT_EQ(ReadTextFile(autoUpdate), std::optional<std::string>("26/10/2010,1\r\n"));
        }
        if (c.workReadable) {
            EXPECT_EQ(h.session.v.WorkRoot, h.host.workRoot);
        }
    }
}

TEST(DamagedUidSet, CustomerCodeIsWhatCanBeReadAndGoesOutEncoded) {
    struct Case {
        const char* what;
        std::string content;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"a byte-order mark", kBom + "\"ABCD1234\",\"X\"\r\n", "ABCD"},
        {"an unterminated quote", "\"ABCD1234\r\n\"next\"\r\n", "ABCD"},
        {"doubled quotes inside quotes", "\"AB\"\"CD1234\"\r\n", "AB"},
        {"carriage returns alone as line ends", "ABCD1234\rX\r", "ABCD"},
        {"a NUL byte inside the code", std::string("A\0CD1234\r\n", 11), std::string("A\0CD", 4)},
        {"control bytes and blanks inside the code", "A\tB C1234\r\n", "A\tB "},
        {"a 10 MB quoted field", "\"" + std::string(kTenMegabytes, 'Z') + "\"\r\n", "ZZZZ"},
        {"10 MB of NUL bytes", std::string(kTenMegabytes, '\0'), std::string(4, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunHarness h;
        WriteBytes(h.host.hostRoot + "/Upgrade/Uid.set", c.content);

        const StartUp run = LoadAndFinish(h, true);

        EXPECT_FALSE(run.loadEnded.has_value());
        EXPECT_EQ(h.session.v.CustomerCode, c.code);
        EXPECT_EQ(run.runEnded, std::optional<int>(kExitNormal));
        ASSERT_FALSE(h.http.urls.empty());
        // Whatever the file held, the requests go out whole: every byte of the code that would
        // break a URL is percent-encoded.
        EXPECT_EQ(h.http.urls.front(), ListRequestUrl(kTestQueryServiceUrl, c.code));
        for (const std::string& url : h.http.urls) EXPECT_TRUE(IsCleanUrl(url)) << url;
    }
}

// A NUL byte ends a name for the file system: a root that holds one must not make the program
// write to the file the text before the NUL names.
TEST(DamagedWorkspaceSet, NulInsideTheHostRootNeverWritesThroughTheCutName) {
    RunHarness h;
    const std::string victim = h.host.root.text() + "/precious.dat";
    WriteBytes(victim, "the host's own data");
    auto fields = EighteenFields(victim + std::string("\0", 1) + "/host", h.host.workRoot);
    WriteBytes(h.host.currentDirectory + "/Set/Workspace.set", Joined(fields, ",", true) + "\r\n");

    const StartUp run = LoadAndFinish(h, true);

    EXPECT_FALSE(run.loadEnded.has_value());
    EXPECT_EQ(run.runEnded, std::optional<int>(kExitNormal));
    EXPECT_EQ(ReadTextFile(victim), std::optional<std::string>("the host's own data"));
}

// The package list as a broken service could send it, through the real HTTP client.
class DamagedPackageList : public ::testing::Test {
protected:
    ShortTimeouts m_timeouts;
};

TEST_F(DamagedPackageList, SkipsOrReadsEachRecordAsTheRulesSay) {
    const std::string list =
        ListLine("IMPOSSIBLE", "impossible.exe", "001", "31/02/2024", 100) + "\r\n" +
        ListLine("BADTIME", "badtime.exe", "002", "15/03/2024", 200, "25:00:00") + "\r\n" +
        ListLine("BADSIZE", "badsize.exe", "003", "15/03/2024", 0).substr(0, 113) + "  12x345" +
        "\r\n" + "SHORT LINE WITHOUT COLUMNS\r\n" +
        ListLine("NODATE", "nodate.exe", "004", "", 400) + "\r\n" +
        ListLine("NEWER", "Bin/newer.dll", "005", "15/03/2024", 500) + "\r\n";
    LiveRun run({}, list);
    // The local copy in a subfolder is read: it is later than the package, so not offered.
    std::filesystem::create_directories(run.host.hostRoot + "/Upgrade/Bin");
    WriteBytes(run.host.hostRoot + "/Upgrade/Bin/newer.dll", "installed");
    SetLastChangeLocal(run.host.hostRoot + "/Upgrade/Bin/newer.dll", {{2030, 1, 1}, {}});
    run.Load();

    EXPECT_FALSE(run.Check().has_value());

    // A time that is no time of day counts as midnight; a size is read up to its first
    // character that cannot continue a number.
    EXPECT_EQ(run.window.rows[0].caption, RowText("BADTIME", {2024, 3, 15}, 200));
    EXPECT_EQ(run.window.rows[1].caption, RowText("BADSIZE", {2024, 3, 15}, 12));
    EXPECT_EQ(run.window.rows[2].caption, "");
    EXPECT_EQ(run.window.label(LabelId::Label3), TotalLabel(212));
    EXPECT_TRUE(run.window.enabled(CommandId::Command1));
}

// The local copy is the upgrade folder followed by the column as it is: a column that climbs
// out of the folder names the file there, the host's own program beside the upgrade folder
// for instance, and its time decides as for any copy. It is only read.
TEST_F(DamagedPackageList, LocalFileColumnLeadingOutOfTheUpgradeFolderIsReadWhereItLeads) {
    const std::string sep = kSeparator;
    const struct {
        std::string localFile;
        bool offered;
        CalendarDate localDate;
    } cases[] = {
        // Beside the upgrade folder, later than the package: current, not offered.
        {".." + sep + "Morvane.exe", false, {}},
        {"Bin" + sep + ".." + sep + ".." + sep + "Morvane.exe", false, {}},
        // Beside it and older than the package: offered, with that copy's date.
        {".." + sep + "old.dll", true, {2020, 1, 2}},
        // The host root itself is a folder, no copy of a program.
        {"..", true, kNoLocalCopyDate},
        // Not there at all.
        {".." + sep + "missing.dll", true, kNoLocalCopyDate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.localFile);
        LiveRun run({}, ListLine("HOSTPROG", c.localFile, "001", "15/03/2024", 100) + "\r\n");
        WriteBytes(run.host.hostRoot + "/Morvane.exe", "the host's own program");
        WriteBytes(run.host.hostRoot + "/old.dll", "an older copy");
        std::filesystem::create_directories(run.host.hostRoot + "/Upgrade/Bin");
        SetLastChangeLocal(run.host.hostRoot + "/Morvane.exe", {{2030, 1, 1}, {}});
        SetLastChangeLocal(run.host.hostRoot + "/old.dll", {{2020, 1, 2}, {}});
        SetLastChangeLocal(run.host.hostRoot, {{2030, 1, 1}, {}});
        run.Load();

        const std::optional<int> ended = run.Check();

        if (c.offered) {
            EXPECT_FALSE(ended.has_value());
            EXPECT_EQ(run.window.rows[0].caption.substr(0, 12), "HOSTPROG    ");
            EXPECT_EQ(run.session->v.table.PgmLocalDate[0], c.localDate);
        } else {
            EXPECT_EQ(ended, kExitNormal);
            EXPECT_TRUE(run.Logged(texts::kNoUpdate));
            EXPECT_EQ(run.window.rows[0].caption, "");
        }
        EXPECT_EQ(ReadBytes(run.host.hostRoot + "/Morvane.exe"), "the host's own program");
    }
}

TEST_F(DamagedPackageList, PackageNameThatWouldLeaveItsFolderIsAFailedDownload) {
    for (const std::string name : {"../../evil", "..", "a\\..\\..\\evil", "C:evil"}) {
        SCOPED_TRACE(name);
        Offer offer{name, "evil.exe", "001"};
        offer.archive = {{"evil.exe", "must never be written"}};
        LiveRun run({offer});
        run.Load();
        ASSERT_FALSE(run.Check().has_value());
        const auto before = Contents(run.host.root.path());

        EXPECT_FALSE(run.Install().has_value());

        EXPECT_TRUE(run.Logged(texts::kDownloadErrorPrefix + name));
        EXPECT_TRUE(run.Logged(texts::kInterrupted));
        EXPECT_TRUE(run.Requests("GET /MorvaneFtp/").empty());
        EXPECT_TRUE(run.Requests("TIPO=S").empty());
        EXPECT_EQ(Contents(run.host.root.path()), before);
        EXPECT_TRUE(run.window.messageBoxes.empty());
    }
}

}  // namespace
}  // namespace morvane::test
