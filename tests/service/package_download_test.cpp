/*
 * Checks how a package name becomes a code, a URL and a local archive path, and how the archive is
 * then fetched. DownloadPackage refuses unfit codes and clears the old archive before the
 * transfer; DownloadFile takes a URL and a target and makes the attempts, with retries, pauses and
 * one shared deadline. The tests build a new RunHarness for each case, whose transfer, window and
 * diagnostics record what happened. Hooks such as transfer.during, session.pause and
 * session.steadyNow let time pass without waiting, while the silent range requests really sleep.
 */
#include "service/package_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/paths.h"
#include "core/range_fetcher.h"
#include "support/run_harness.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::RunHarness;

struct CodeCase {
    const char* pgmName;
    const char* code;
    bool special;
};

// Characters up to and including the hyphen (0x2D) are dropped, so blanks, round brackets, plus
// signs and control characters go while the full stop and the slash stay. 0xC0 stays as well,
// though it is negative where char is signed. The special codes are matched whole and after the
// reduction: both TEMP-MORVANE and TEMP MORVANE are flagged, UPDATES is not.
TEST(PackageCodeTest, KeepsCharactersAboveHyphenAndFlagsSpecialCodes) {
    const CodeCase cases[] = {
        {"TEMP-MORVANE", "TEMPMORVANE", true},
        {"update", "update", true},
        {"Morvane", "Morvane", true},
        {"MORVANE 3.0", "MORVANE3.0", false},
        {"PAY ROLL (A+B)", "PAYROLLAB", false},
        {"", "", false},
        {"A!\"#$%&'()*+,-B", "AB", false},
        {"\tTAB\r\n", "TAB", false},
        {"CONTABILIT\xC0 ./1", "CONTABILIT\xC0./1", false},
        {"UPDATES", "UPDATES", false},
        {"TEMP MORVANE", "TEMPMORVANE", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pgmName);
        EXPECT_EQ(PackageCode(c.pgmName), c.code);
        EXPECT_EQ(IsSpecialCode(PackageCode(c.pgmName)), c.special);
    }
}

// DerivePackageCode reduces the name in the given row of the table, stores it as CurrentPgm and
// raises RestartNeeded for a special code.
TEST(PackageCodeTest, DerivingSetsRestartNeededAndNothingResetsIt) {
    RunHarness h;
    h.session.v.CurrentPgm = "OLD";
    h.session.v.table.PgmName[2] = "PAY ROLL";
    DerivePackageCode(h.session, 2);
    EXPECT_EQ(h.session.v.CurrentPgm, "PAYROLL");
    EXPECT_FALSE(h.session.v.RestartNeeded);

    h.session.v.table.PgmName[3] = "TEMP-MORVANE";
    DerivePackageCode(h.session, 3);
    EXPECT_EQ(h.session.v.CurrentPgm, "TEMPMORVANE");
    EXPECT_TRUE(h.session.v.RestartNeeded);

    // Row 2 holds an ordinary name, yet the flag raised by row 3 stays: it speaks for the codes
    // derived so far, not for the current one.
    DerivePackageCode(h.session, 2);
    EXPECT_EQ(h.session.v.CurrentPgm, "PAYROLL");
    EXPECT_TRUE(h.session.v.RestartNeeded);
}

// PackageCode lets a slash through, so the code needs a check of its own before it becomes part of
// a path. Two dots are refused only as the whole code: "a..b" passes.
TEST(PackageCodeTest, RefusesCodesThatLeaveTheirFolder) {
    for (const char* refused : {"..", "a/b", "a\\b", "C:x", "/", "\\", ":"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(IsPlainFileCode(refused));
    }
    for (const char* plain : {"", ".", "...", "a..b", "MORVANE3.0", "\xC0"}) {
        SCOPED_TRACE(plain);
        EXPECT_TRUE(IsPlainFileCode(plain));
    }
}

// The base is taken over unchanged and only the code is encoded, byte by byte: 0xC0 becomes %C0,
// and ? becomes %3F, since a bare ? would begin the query of the URL. The local file name keeps
// the bytes as they are.
TEST(PackageUrlTest, EncodesOnlyTheCodeAndOnlyInTheUrl) {
    const std::string base = "http://h/MorvaneFtp/";
    struct {
        const char* code;
        const char* url;
        const char* file;
    } cases[] = {
        {"update", "http://h/MorvaneFtp/update.zip", "update.zip"},
        {"", "http://h/MorvaneFtp/.zip", ".zip"},
        {"MORVANE3.0", "http://h/MorvaneFtp/MORVANE3.0.zip", "MORVANE3.0.zip"},
        {"A?B", "http://h/MorvaneFtp/A%3FB.zip", "A?B.zip"},
        {"a<b>[c]", "http://h/MorvaneFtp/a%3Cb%3E%5Bc%5D.zip", "a<b>[c].zip"},
        {"x^`{|}~y", "http://h/MorvaneFtp/x%5E%60%7B%7C%7D~y.zip", "x^`{|}~y.zip"},
        {"CONT\xC0", "http://h/MorvaneFtp/CONT%C0.zip", "CONT\xC0.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(PackageUrl(base, c.code), c.url);
        EXPECT_EQ(LocalArchivePath("/w", c.code), std::string("/w") + kDownloadFolder + c.file);
    }
}

TEST(DownloadFileTest, LetsEventsThroughJustBeforeAndJustAfterTheTransfer) {
    RunHarness h;
    // The transfer writes its mark into the window's own call list, so one comparison proves the
    // order of all three.
    h.transfer.during = [&](const std::string&) { h.window.calls.push_back("transfer"); };
    const std::string target = h.host.downloadFolder() + "P.zip";

    EXPECT_TRUE(DownloadFile(h.session, "http://h/MorvaneFtp/P.zip", target));
    EXPECT_EQ(h.window.calls, (std::vector<std::string>{"DoEvents", "transfer", "DoEvents"}));
    EXPECT_EQ(test::ReadTextFile(target), h.transfer.content);
}

TEST(DownloadFileTest, FailedTransferIsFalseAndNamesTheUrl) {
    RunHarness h;
    h.transfer.failingParts = {"P.zip"};
    const std::string target = h.host.downloadFolder() + "P.zip";

    EXPECT_FALSE(DownloadFile(h.session, "http://h/MorvaneFtp/P.zip", target));
    EXPECT_EQ(h.window.CallsStartingWith("DoEvents").size(), 2u);
    EXPECT_FALSE(fs::exists(target));
    ASSERT_EQ(h.diagnostics.size(), 1u);
    EXPECT_NE(h.diagnostics[0].find("http://h/MorvaneFtp/P.zip"), std::string::npos);
    EXPECT_NE(h.diagnostics[0].find("HTTP 404"), std::string::npos);
}

// A failure of the line is retried after 1, 2 and 4 seconds, each retry in the run record;
// an answer of the server or a failed write is final at once.
TEST(DownloadFileTest, RetriesOnlyFailuresOfTheLineAndAtMostThreeTimes) {
    using std::chrono::milliseconds;
    using E = TransferEnd;
    // The first number is the count of bytes a transfer resumed after, the second the count it
    // leaves behind for the next attempt; the diagnostics are matched against both below.
    const TransferOutcome cut{E::NetworkFailure, 0, 500, "Recv failure"};
    const TransferOutcome refused{E::Refused, 0, 0, "HTTP status 404"};
    const TransferOutcome full{E::LocalFailure, 0, 0, "No space left on device"};
    const TransferOutcome resumed{E::Complete, 500, 0, ""};
    const std::vector<milliseconds> all{milliseconds(1000), milliseconds(2000),
                                        milliseconds(4000)};
    struct Case {
        const char* name;
        std::vector<TransferOutcome> outcomes;
        bool result;
        std::vector<milliseconds> pauses;
    };
    // The resumed outcome at the end of each failing list must stay unused: one attempt too many
    // would turn the failure into a success. Four cuts use up the first try and the three retries,
    // so the fifth outcome is not reached.
    const Case cases[] = {
        {"cut once, then resumed", {cut, resumed}, true, {all[0]}},
        {"cut three times, then resumed", {cut, cut, cut, resumed}, true, all},
        {"cut four times", {cut, cut, cut, cut, resumed}, false, all},
        {"refused", {refused, resumed}, false, {}},
        {"cut, then refused", {cut, refused, resumed}, false, {all[0]}},
        {"disk full", {full, resumed}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.transfer.outcomes.assign(c.outcomes.begin(), c.outcomes.end());
        const std::string target = h.host.downloadFolder() + "P.zip";

        EXPECT_EQ(DownloadFile(h.session, "http://h/MorvaneFtp/P.zip", target), c.result);
        EXPECT_EQ(h.pauses, c.pauses);
        EXPECT_EQ(h.transfer.calls.size(), c.pauses.size() + 1);
        // Events are let through once before and once after, never between the attempts.
        EXPECT_EQ(h.window.CallsStartingWith("DoEvents").size(), 2u);
        std::size_t retryLines = 0;
        for (const auto& line : h.diagnostics)
            if (line.find("retry ") != std::string::npos) {
                ++retryLines;
                EXPECT_NE(line.find("interrupted: Recv failure; 500 bytes kept"), std::string::npos)
                    << line;
            }
        EXPECT_EQ(retryLines, c.pauses.size());
        const bool resumedLine =
            std::any_of(h.diagnostics.begin(), h.diagnostics.end(), [](const std::string& l) {
                return l.find("resumed after the 500 bytes") != std::string::npos;
            });
        // In this table each success ends with the resumed outcome, so this line is expected
        // exactly when the download succeeds.
        EXPECT_EQ(resumedLine, c.result);
        if (!c.result) {
            ASSERT_FALSE(h.diagnostics.empty());
            // The number of pauses is the index of the last attempt's outcome: "cut, then refused"
            // has one pause, so outcomes[1], the HTTP status 404, must be the reason given.
            EXPECT_NE(h.diagnostics.back().find("failed: " + c.outcomes[c.pauses.size()].error),
                      std::string::npos)
                << h.diagnostics.back();
        }
    }
}

TEST(DownloadFileTest, UnusableSettingFetchesNothing) {
    RunHarness h;
    h.session.settingsUsable = false;
    EXPECT_FALSE(DownloadFile(h.session, "ftp://h/P.zip", h.host.downloadFolder() + "P.zip"));
    EXPECT_TRUE(h.transfer.calls.empty());
}

TEST(DownloadPackageTest, ReplacesTheOldArchiveOfTheSameCode) {
    RunHarness h;
    const fs::path archive = h.host.downloadFolder() + "PAYROLL.zip";
    const fs::path other = h.host.downloadFolder() + "PAYROLL2.zip";
    test::WriteBytes(archive, "archive of the first run");
    // A longer name with the same beginning: removal must go by the exact file name.
    test::WriteBytes(other, "another package");
    bool oldArchiveGoneDuringTransfer = false;
    // Looks at the disk while the transfer runs. The flag starts as false, so a transfer that does
    // not happen fails the test as well.
    h.transfer.during = [&](const std::string&) {
        oldArchiveGoneDuringTransfer = !fs::exists(archive);
    };
    h.session.v.WorkRoot = h.host.workRoot;
    h.session.v.CurrentPgm = "PAYROLL";

    EXPECT_TRUE(DownloadPackage(h.session));
    ASSERT_EQ(h.transfer.calls.size(), 1u);
    EXPECT_EQ(h.transfer.calls[0].url, std::string(test::kTestDownloadBaseUrl) + "PAYROLL.zip");
    EXPECT_EQ(h.transfer.calls[0].localFilename, archive.string());
    EXPECT_TRUE(oldArchiveGoneDuringTransfer);
    EXPECT_EQ(test::ReadTextFile(archive), h.transfer.content);
    EXPECT_EQ(test::ReadTextFile(other), "another package");
}

TEST(DownloadPackageTest, FailedTransferLeavesNoArchive) {
    RunHarness h;
    const fs::path archive = h.host.downloadFolder() + "PAYROLL.zip";
    test::WriteBytes(archive, "archive of the first run");
    h.transfer.failingParts = {"PAYROLL"};
    h.session.v.WorkRoot = h.host.workRoot;
    h.session.v.CurrentPgm = "PAYROLL";

    // The old archive is removed before the transfer, so after a failure neither the old one nor a
    // new one is there.
    EXPECT_FALSE(DownloadPackage(h.session));
    EXPECT_FALSE(fs::exists(archive));
}

TEST(DownloadPackageTest, FolderBearingTheArchiveNameIsNotRemoved) {
    RunHarness h;
    const fs::path folder = h.host.downloadFolder() + "PAYROLL.zip";
    // The folder is empty, so std::filesystem::remove alone would delete it; the download has to
    // give up instead.
    fs::create_directory(folder);
    h.session.v.WorkRoot = h.host.workRoot;
    h.session.v.CurrentPgm = "PAYROLL";

    EXPECT_FALSE(DownloadPackage(h.session));
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST(DownloadPackageTest, RefusedCodeTouchesNothingAndFetchesNothing) {
    for (const char* code : {"../host/Upgrade/Uid", "sub/PAYROLL", "..", "C:PAYROLL"}) {
        SCOPED_TRACE(code);
        RunHarness h;
        fs::create_directories(h.host.downloadFolder() + "sub");
        const fs::path inside = h.host.downloadFolder() + "sub/PAYROLL.zip";
        // The code "sub/PAYROLL" names this existing file, which would be lost if the old archive
        // were removed before the code is checked.
        test::WriteBytes(inside, "keep");
        const auto before = test::TreeOf(h.host.root.path());
        h.session.v.WorkRoot = h.host.workRoot;
        // Set directly, without going through PackageCode, so DownloadPackage has to do the check
        // itself.
        h.session.v.CurrentPgm = code;

        EXPECT_FALSE(DownloadPackage(h.session));
        EXPECT_TRUE(h.transfer.calls.empty());
        EXPECT_TRUE(h.window.calls.empty());
        EXPECT_EQ(test::TreeOf(h.host.root.path()), before);
        ASSERT_EQ(h.diagnostics.size(), 1u);
        EXPECT_NE(h.diagnostics[0].find(code), std::string::npos);
    }
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Within one run a download ends by its time limit, however the line behaves: the attempts
// share one deadline, and no retry starts that would pause past it. What arrived is kept.
TEST(DownloadFileTest, EndsWithinItsTimeLimitKeepingWhatArrived) {
    using E = TransferEnd;
    const TransferOutcome cut{E::NetworkFailure, 0, 500, "Operation timed out"};
    const TransferOutcome resumed{E::Complete, 500, 0, ""};
    struct Case {
        const char* name;
        const char* setting;
        seconds limit;
        seconds attemptTakes;
        std::size_t attempts;
        bool result;
    };
    // With a limit of 10 s the attempts end at 6 s and, after a pause of 1 s, at 13 s. With 7 s
    // the first pause would end exactly on the limit, and that already rules out a retry. With 60
    // s all four attempts fit: 6+1+6+2+6+4+6 = 31. With 14400 s the third attempt ends at 15003 s,
    // too late for another.
    const Case cases[] = {
        {"the time is spent in the second attempt", "10", seconds(10), seconds(6), 2, false},
        {"the pause would end past the limit", "7", seconds(7), seconds(6), 1, false},
        {"enough time for every retry", "60", seconds(60), seconds(6), 4, true},
        {"the built-in limit", "", seconds(4 * 3600), seconds(5000), 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.session.settings.DownloadTimeLimit = c.setting;
        // A clock of the test's own, moved only by pauses and attempts. It starts away from zero,
        // so a deadline counted from the clock's epoch instead of from the start would not match.
        auto now = std::chrono::steady_clock::time_point() + seconds(1000);
        const auto started = now;
        h.session.steadyNow = [&] { return now; };
        h.session.pause = [&](milliseconds d) { now += d; };
        h.transfer.during = [&](const std::string&) { now += c.attemptTakes; };
        h.transfer.outcomes = {cut, cut, cut, resumed};
        const std::string target = h.host.downloadFolder() + "P.zip";

        EXPECT_EQ(DownloadFile(h.session, "http://h/MorvaneFtp/P.zip", target), c.result);
        EXPECT_EQ(h.transfer.calls.size(), c.attempts);
        // Every attempt was given the one deadline of the download, and the bound goes with
        // the download: the transfer is left without one.
        std::vector<std::chrono::steady_clock::time_point> deadlines(c.attempts,
                                                                     started + c.limit);
        deadlines.push_back(std::chrono::steady_clock::time_point::max());
        EXPECT_EQ(h.transfer.deadlines, deadlines);
        // The fake attempt does not stop at the deadline, so the time may run over by up to one
        // attempt: 13 s against 10 + 6 in the first case.
        EXPECT_LE(now - started, c.limit + c.attemptTakes);
        if (!c.result && c.attempts < 4) {
            ASSERT_FALSE(h.diagnostics.empty());
            EXPECT_NE(h.diagnostics.back().find("time limit of " + std::to_string(c.limit.count()) +
                                                " s is spent; 500 bytes kept"),
                      std::string::npos)
                << h.diagnostics.back();
        }
    }
}

// The pause before a retry waits in short slices and keeps the window responsive between them,
// as the transfer does on each report of its progress; Esci there ends the program at once,
// and no further attempt is made.
TEST(DownloadFileTest, PausesAndTransfersKeepTheWindowResponsiveAndEsciEndsThem) {
    using E = TransferEnd;
    const TransferOutcome cut{E::NetworkFailure, 0, 500, "Recv failure"};
    const TransferOutcome resumed{E::Complete, 500, 0, ""};
    {
        SCOPED_TRACE("the pause");
        RunHarness h;
        std::vector<milliseconds> slices;
        std::vector<int> responsiveBefore;  // KeepResponsive calls before each slice
        // Records each slice instead of sleeping, together with how often the window had been
        // served by then.
        h.session.pause = [&](milliseconds d) {
            slices.push_back(d);
            responsiveBefore.push_back(h.window.keepResponsiveCount);
        };
        h.transfer.outcomes = {cut, cut, resumed};
        EXPECT_TRUE(DownloadFile(h.session, "http://h/MorvaneFtp/P.zip",
                                 h.host.downloadFolder() + "P.zip"));
        milliseconds total{0};
        for (std::size_t i = 0; i < slices.size(); ++i) {
            EXPECT_LE(slices[i], milliseconds(100));
            EXPECT_GT(slices[i], milliseconds(0));
            // Never two slices without the window being looked after between them.
            if (i > 0) {
                EXPECT_GT(responsiveBefore[i], responsiveBefore[i - 1]);
            }
            total += slices[i];
        }
        // Two cuts mean pauses of 1 s and 2 s; slices of at most 100 ms make that at least 30 of
        // them, hence the bound on the next line.
        EXPECT_EQ(total, milliseconds(3000));
        EXPECT_GE(h.window.keepResponsiveCount, 30);
    }
    struct Esci {
        const char* name;
        std::vector<std::pair<std::int64_t, std::int64_t>> reports;
        int pressedAt;  // the KeepResponsive call in which Esci is pressed
        std::size_t attempts;
    };
    // Without reports the KeepResponsive calls come from the pause after the cut, and the fourth
    // falls inside it. With three reports the second is the one that ends the program, so the
    // third is not served.
    const Esci cases[] = {
        {"Esci in the pause", {}, 4, 1},
        {"Esci in the transfer", {{100, 1000}, {200, 1000}, {300, 1000}}, 2, 1},
    };
    for (const Esci& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.transfer.outcomes = {cut, resumed};
        h.transfer.reports = c.reports;
        h.window.onKeepResponsive = [&] {
            if (h.window.keepResponsiveCount == c.pressedAt) h.program.OnCommand3Click();
        };
        // DownloadFile does not return here, so its result is not looked at. An empty optional
        // does not equal 0, so the check below demands a real end of the program with status 0.
        const std::optional<int> ended = test::ExitStatusOf([&] {
            DownloadFile(h.session, "http://h/MorvaneFtp/P.zip", h.host.downloadFolder() + "P.zip");
        });
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(h.window.keepResponsiveCount, c.pressedAt);
        EXPECT_EQ(h.transfer.calls.size(), c.attempts);
        EXPECT_EQ(h.window.CallsStartingWith("EndProgram"), std::vector<std::string>{"EndProgram 0"});
    }
}

// Range requests on a line that stays silent: the request only tells its receiver that it
// still runs, every 60 ms, then fails as a stalled line would.
class SilentRangeFetcher final : public RangeFetcher {
public:
    // Zero makes a request fail at once, without a sleep or a call of Running.
    int runningCalls = 5;  // per request
    std::function<void()> during;
    int requests = 0;
    // Counted over all requests, and raised before the receiver is called, so a call that does not
    // come back is included.
    int running = 0;
    std::vector<std::chrono::steady_clock::time_point> deadlines;

    RangeRequestEnd Fetch(const std::string&, const std::string&, const std::string&,
                          RangeReceiver& receiver) override {
        ++requests;
        if (during) during();
        for (int i = 0; i < runningCalls; ++i) {
            std::this_thread::sleep_for(milliseconds(60));
            ++running;
            // A receiver that answers false ends the request as Complete, not as a failure of the
            // line.
            if (!receiver.Running()) return {TransferEnd::Complete, true, {}};
        }
        return {TransferEnd::NetworkFailure, false, "Operation timed out"};
    }
    void SetDeadline(std::chrono::steady_clock::time_point deadline) override {
        deadlines.push_back(deadline);
    }
};

// A new release fetched by range requests from the previous archive: the requests share the
// download's one deadline as a whole download's attempts do, and no retry starts that would
// pause past it; the previous archive stays.
TEST(DownloadFileTest, TheRangeRequestsOfADifferentialDownloadShareItsDeadline) {
    RunHarness h;
    SilentRangeFetcher ranges;
    ranges.runningCalls = 0;
    h.session.ranges = &ranges;
    h.session.settings.DownloadTimeLimit = "10";
    auto now = std::chrono::steady_clock::time_point() + seconds(1000);
    const auto started = now;
    h.session.steadyNow = [&] { return now; };
    h.session.pause = [&](milliseconds d) { now += d; };
    // The first request ends at 6 s, the pause at 7 s and the second request at 13 s, past the
    // limit of 10 s.
    ranges.during = [&] { now += seconds(6); };
    const std::string target = h.host.downloadFolder() + "P.zip";
    // There has to be an earlier archive at the target: it is the base that the range requests
    // start from.
    test::WriteBytes(PathFromText(target), "the previous release");

    EXPECT_FALSE(DownloadFile(h.session, "http://h/MorvaneFtp/P.zip", target));
    // Two attempts of one request each (the archive's end, cut): the second pause would end
    // past the limit.
    EXPECT_EQ(ranges.requests, 2);
    EXPECT_EQ(ranges.deadlines,
              (std::vector<std::chrono::steady_clock::time_point>{
                  started + seconds(10), started + seconds(10),
                  std::chrono::steady_clock::time_point::max()}));
    // The whole-file transfer must not step in when the range requests run out of time.
    EXPECT_TRUE(h.transfer.calls.empty());
    ASSERT_FALSE(h.diagnostics.empty());
    EXPECT_NE(h.diagnostics.back().find("time limit of 10 s is spent"), std::string::npos)
        << h.diagnostics.back();
    EXPECT_EQ(test::ReadBytes(PathFromText(target)), "the previous release");
}

// While a range request waits on a silent line the window is kept responsive, and Esci there
// ends the program at once, the previous archive as it was.
TEST(DownloadFileTest, EsciDuringARangeRequestEndsTheProgram) {
    RunHarness h;
    SilentRangeFetcher ranges;
    h.session.ranges = &ranges;
    const std::string target = h.host.downloadFolder() + "P.zip";
    test::WriteBytes(PathFromText(target), "the previous release");
    h.window.onKeepResponsive = [&] {
        // The fetcher would wake five times by default; the press at the third leaves two unused,
        // so the counts below show that the request did not run on.
        if (h.window.keepResponsiveCount == 3) h.program.OnCommand3Click();
    };
    const std::optional<int> ended = test::ExitStatusOf(
        [&] { DownloadFile(h.session, "http://h/MorvaneFtp/P.zip", target); });
    EXPECT_EQ(ended, 0);
    // Every wake of the silent request reached the window, and the third ended it there.
    EXPECT_EQ(ranges.running, 3);
    EXPECT_EQ(h.window.keepResponsiveCount, 3);
    EXPECT_EQ(ranges.requests, 1);
    EXPECT_TRUE(h.transfer.calls.empty());
    EXPECT_EQ(h.window.CallsStartingWith("EndProgram"), std::vector<std::string>{"EndProgram 0"});
    EXPECT_EQ(test::ReadBytes(PathFromText(target)), "the previous release");
}

}  // namespace
}  // namespace morvane
