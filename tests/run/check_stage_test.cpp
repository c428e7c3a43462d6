#include "run/check_stage.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/texts.h"
#include "support/run_harness.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ExitStatusOf;
using test::ListLine;
using test::RunHarness;

const std::string kTotal = "Dimensione Totale Aggiornam. Bytes ";

std::string NoUpdateUrl() {
    return std::string(test::kTestQueryServiceUrl) + "?ID=ABCD&CODT=L&TIPO=C";
}

// Start-up and Avvia as the operator would do them, then the first tick of the check.
std::optional<int> CheckWith(RunHarness& h, const std::vector<std::string>& args = {}) {
    h.Load(args);
    if (args.empty()) h.program.OnCommand4Click();
    h.window.calls.clear();
    return ExitStatusOf([&] { h.program.OnTimer1Tick(); });
}

TEST(CheckStageTest, EightNewerPackagesFillSevenRows) {
    RunHarness h;
    std::vector<std::string> lines;
    for (int i = 1; i <= 8; ++i)
        lines.push_back(ListLine("PKG" + std::to_string(i), "PKG" + std::to_string(i) + ".exe",
                                 "00" + std::to_string(i), "02/01/2001", 1000 * i));
    h.ReplyList(lines);

    ASSERT_EQ(CheckWith(h), std::nullopt);

    for (int r = 0; r < kRowCount; ++r) {
        SCOPED_TRACE(r);
        const auto& row = h.window.rows[static_cast<std::size_t>(r)];
        const std::string name = "PKG" + std::to_string(r + 1);
        EXPECT_EQ(h.session.v.table.PgmName[static_cast<std::size_t>(r)], name);
        EXPECT_EQ(h.session.v.table.PgmSize[static_cast<std::size_t>(r)], 1000 * (r + 1));
        EXPECT_EQ(h.session.v.table.PgmLocalDate[static_cast<std::size_t>(r)], kNoLocalCopyDate);
        EXPECT_EQ(row.codPgm, "00" + std::to_string(r + 1));
        EXPECT_TRUE(row.enabled);
        EXPECT_EQ(row.value, 1);
        EXPECT_TRUE(row.dettagliVisible);
    }
    EXPECT_EQ(h.session.v.table.PgmName[7], "");
    EXPECT_EQ(h.window.label(LabelId::Label3), kTotal + " 28000");
    EXPECT_EQ(h.session.v.RunState, kStateWork);
    EXPECT_FALSE(h.window.running(TimerId::Timer1));
    EXPECT_FALSE(h.window.running(TimerId::Timer2));
    EXPECT_TRUE(h.window.enabled(CommandId::Command1));
    EXPECT_FALSE(h.window.enabled(CommandId::Command2));
    EXPECT_FALSE(h.window.enabled(CommandId::Command4));
    EXPECT_EQ(h.window.label(LabelId::Label4), "");
    EXPECT_EQ(h.window.log, std::vector<std::string>{"Ricezione Status in corso...Attendere"});
    EXPECT_EQ(h.http.urls, std::vector<std::string>{std::string(test::kTestQueryServiceUrl) +
                                                    "?ID=ABCD&CODT=A"});
    EXPECT_TRUE(h.window.messageBoxes.empty());
}

TEST(CheckStageTest, PackagesNotNewerLeaveNoGap) {
    RunHarness h;
    const std::string upgrade = h.host.upgradeFolder();
    test::WriteBytes(upgrade + "later.exe", "x");
    test::SetLastChangeLocal(upgrade + "later.exe", {{2010, 10, 20}, {8, 0, 0}});
    test::WriteBytes(upgrade + "same.exe", "x");
    test::SetLastChangeLocal(upgrade + "same.exe", {{2010, 10, 15}, {10, 15, 0}});
    test::WriteBytes(upgrade + "morning.exe", "x");
    test::SetLastChangeLocal(upgrade + "morning.exe", {{2010, 10, 15}, {9, 0, 0}});
    test::WriteBytes(upgrade + "notime.exe", "x");
    test::SetLastChangeLocal(upgrade + "notime.exe", {{2010, 10, 15}, {9, 0, 0}});
    h.ReplyList({
        ListLine("NEWA", "missing.exe", "001", "02/01/2001", 10),
        ListLine("OLDER", "later.exe", "002", "15/10/2010", 20, "10:15:00"),
        ListLine("SAME", "same.exe", "003", "15/10/2010", 30, "10:15:00"),
        ListLine("LATERTODAY", "morning.exe", "004", "15/10/2010", 40, "10.15.00"),
        ListLine("MIDNIGHT", "notime.exe", "005", "15/10/2010", 50),
        ListLine("FIRSTDAY", "missing.exe", "006", "01/01/2001", 60),
        ListLine("NEWB", "never.exe", "007", "26/10/2010", 70),
    });

    ASSERT_EQ(CheckWith(h), std::nullopt);

    const std::vector<std::string> expected{"NEWA", "LATERTODAY", "NEWB"};
    for (int r = 0; r < kRowCount; ++r) {
        SCOPED_TRACE(r);
        const auto idx = static_cast<std::size_t>(r);
        const bool filled = idx < expected.size();
        EXPECT_EQ(h.session.v.table.PgmName[idx], filled ? expected[idx] : "");
        EXPECT_EQ(h.window.rows[idx].value, filled ? 1 : 0);
        EXPECT_EQ(h.window.rows[idx].dettagliVisible, filled);
        EXPECT_EQ(h.window.rows[idx].enabled, filled);
    }
    EXPECT_EQ(h.session.v.table.PgmLocalDate[1], (CalendarDate{2010, 10, 15}));
    EXPECT_EQ(h.window.rows[1].codPgm, "004");
    EXPECT_EQ(h.window.label(LabelId::Label3), kTotal + "   120");
    EXPECT_EQ(h.window.log.size(), 1u);
}

// Only a regular file is a local copy. A blank column names the upgrade folder itself, whose
// time changes whenever anything is written there; a folder is no copy either.
TEST(CheckStageTest, ALocalFileColumnNamingNoRegularFileLeavesTheFirstOfJanuary2001) {
    RunHarness h;
    const std::string upgrade = h.host.upgradeFolder();
    fs::create_directories(upgrade + "Bin");
    test::WriteBytes(upgrade + "Bin/current.dll", "x");
    // Everything later than the package: read as a local copy, none would be offered. The
    // folders were made just now, years after the package; the file is dated later still.
    test::SetLastChangeLocal(upgrade + "Bin/current.dll", {{2030, 1, 1}, {}});
    const struct {
        const char* localFile;
        bool offered;
    } cases[] = {
        {"", true},
        {"Bin", true},
        {"Bin/", true},
        {"Bin/current.dll", false},
    };
    std::vector<std::string> lines;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "PKG" + std::to_string(i);
        lines.push_back(ListLine(name, cases[i].localFile, "00" + std::to_string(i + 1),
                                 "15/10/2010", 10));
        if (cases[i].offered) expected.push_back(name);
    }
    h.ReplyList(lines);

    ASSERT_EQ(CheckWith(h), std::nullopt);

    for (std::size_t r = 0; r < kRowCount; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(h.session.v.table.PgmName[r], r < expected.size() ? expected[r] : "");
        if (r < expected.size()) {
            EXPECT_EQ(h.session.v.table.PgmLocalDate[r], kNoLocalCopyDate);
        }
    }
}

// A record dropped for its date leaves one line in the run's record, for the vendor; the
// window and the requests are those of a reply without it.
TEST(CheckStageTest, ARecordDroppedForItsDateIsRecordedAndChangesNothingElse) {
    const std::string good1 = ListLine("GESTIONE", "g.exe", "001", "26/10/2010", 10);
    const std::string good2 = ListLine("MAGAZZINO", "m.exe", "002", "26/10/2010", 20);
    RunHarness withBad;
    withBad.ReplyList({good1, ListLine("BAD1", "b.exe", "003", "26/10/10", 30), "NO", good2,
                       ListLine("BAD2", "b.exe", "004", "31/02/2020", 40)});
    RunHarness without;
    without.ReplyList({good1, "NO", good2});

    ASSERT_EQ(CheckWith(withBad), std::nullopt);
    ASSERT_EQ(CheckWith(without), std::nullopt);

    EXPECT_EQ(withBad.window.calls, without.window.calls);
    EXPECT_EQ(withBad.http.urls, without.http.urls);
    const std::string prefix = "Package list, line ";
    std::vector<std::string> recorded;
    for (const std::string& line : withBad.diagnostics)
        if (line.rfind(prefix, 0) == 0) recorded.push_back(line);
    EXPECT_EQ(recorded, (std::vector<std::string>{
                            prefix + "2 skipped: package date (columns 104-113): \"26/10/10\" "
                                     "is not a day-first date dd/mm/yyyy",
                            prefix + "5 skipped: package date (columns 104-113): "
                                     "\"31/02/2020\" is no day of the calendar"}));
    for (const std::string& line : without.diagnostics)
        EXPECT_NE(line.rfind(prefix, 0), 0u) << line;
}

TEST(CheckStageTest, RowTextShowsTitleDateAndTheLastFiveDigitsOfTheSize) {
    RunHarness h;
    h.ReplyList({
        ListLine("GESTIONE", "g.exe", "001", "26/10/2010", 1234),
        ListLine("BIG", "b.exe", "002", "05/03/2009", 123456),
        ListLine("CONTABILITAGENERALE", "c.exe", "003", "01/02/2003", 7),
    });

    ASSERT_EQ(CheckWith(h), std::nullopt);

    EXPECT_EQ(h.window.rows[0].caption, "GESTIONE     Agg. del 26/10/10 Bytes 1234");
    EXPECT_EQ(h.window.rows[1].caption, "BIG          Agg. del 05/03/09 Bytes23456");
    EXPECT_EQ(h.window.rows[2].caption, "CONTABILITAG Agg. del 01/02/03 Bytes    7");
    EXPECT_EQ(h.session.v.table.PgmTitle[2], "CONTABILITAGENERALE");
    EXPECT_EQ(h.window.label(LabelId::Label3), kTotal + "124697");
}

TEST(CheckStageTest, FillingARowCheckingItLastRecomputesTheTotal) {
    RunHarness h;
    h.ReplyList({ListLine("GESTIONE", "g.exe", "007", "26/10/2010", 1234)});

    ASSERT_EQ(CheckWith(h), std::nullopt);

    const std::vector<std::string> expected{
        "List1AddItem Ricezione Status in corso...Attendere",
        "List1SetListIndex 0",
        "List1Refresh",
        "SetCodPgmText 0 007",
        "SetDettagliVisible 0 1",
        "SetPgmCaption 0 GESTIONE     Agg. del 26/10/10 Bytes 1234",
        "SetPgmEnabled 0 1",
        "SetPgmValue 0 1",
        "Label3 " + kTotal + "  1234",
        "Label3 " + kTotal + "  1234",
        "SetTimerEnabled Timer1 0",
        "SetCommandEnabled Command1 1",
        "SetCommandEnabled Command4 0",
        "SetCommandEnabled Command2 0",
        "Label4 ",
    };
    EXPECT_EQ(h.window.calls, expected);
}

// Every way of learning that nothing is newer ends the run the same way.
TEST(CheckStageTest, NothingNewerReportsRecordsTheRunAndEnds) {
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"error page", "<html><body>500</body></html>\n" +
                           ListLine("NEWA", "a.exe", "001", "02/01/2001", 10) + "\n"},
        {"empty", "   "},
        {"NO", "NO"},
        {"NO with line feed", "NO\n"},
        {"only old packages", ListLine("FIRSTDAY", "none.exe", "001", "01/01/2001", 10) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunHarness h;
        h.http.Reply(std::string(test::kTestQueryServiceUrl) + "?ID=ABCD&CODT=A", c.body);

        EXPECT_EQ(CheckWith(h), kExitNormal);

        const std::vector<std::string> expected{
            "List1AddItem Ricezione Status in corso...Attendere",
            "List1SetListIndex 0",
            "List1Refresh",
            "SetCommandEnabled Command2 0",
            "Label4 ",
            "List1AddItem No Aggiornamento",
            "List1Refresh",
            "SetTimerEnabled Timer2 0",
            "SetTimerEnabled Timer1 0",
            "MessageBox Non ci sono aggiornamenti da scaricare",
            "EndProgram 0",
        };
        EXPECT_EQ(h.window.calls, expected);
        EXPECT_EQ(h.http.urls,
                  (std::vector<std::string>{
                      std::string(test::kTestQueryServiceUrl) + "?ID=ABCD&CODT=A", NoUpdateUrl()}));
        EXPECT_EQ(h.session.v.QueryUrl, NoUpdateUrl());
        EXPECT_EQ(test::ReadTextFile(h.host.upgradeFolder() + "AutoUpdate.set"),
                  "26/10/2010,1\r\n");
        EXPECT_EQ(h.window.rows[0].value, 0);
    }
}

TEST(CheckStageTest, AutomaticModeWithCandidatesGoesStraightToTheInstall) {
    RunHarness h;
    h.ReplyList({ListLine("GESTIONE", "g.exe", "001", "26/10/2010", 1234)});

    ASSERT_EQ(CheckWith(h, {"1"}), std::nullopt);

    EXPECT_TRUE(h.window.messageBoxes.empty());
    // Continua cleared the check's log line.
    EXPECT_TRUE(h.window.log.empty());
    EXPECT_EQ(h.session.v.RunState, kStateStart);
    EXPECT_EQ(h.session.v.CurrentRow, 0);
    EXPECT_FALSE(h.window.running(TimerId::Timer1));
    EXPECT_TRUE(h.window.running(TimerId::Timer2));
    EXPECT_FALSE(h.window.enabled(CommandId::Command2));
    EXPECT_FALSE(h.window.enabled(CommandId::Command1));
    EXPECT_EQ(h.window.label(LabelId::Label4), "");
    EXPECT_EQ(h.window.rows[0].value, 1);
    EXPECT_FALSE(h.window.rows[0].enabled);
    EXPECT_EQ(h.window.calls.back(), "Label4 ");
}

TEST(CheckStageTest, AutomaticModeWithoutCandidatesEndsSilently) {
    RunHarness h;
    h.http.Reply(std::string(test::kTestQueryServiceUrl) + "?ID=ABCD&CODT=A", "NO\n");
    test::WriteBytes(h.host.upgradeFolder() + "AutoUpdate.set", "01/02/2009,5\r\n");

    EXPECT_EQ(CheckWith(h, {"1"}), kExitNormal);

    EXPECT_TRUE(h.window.messageBoxes.empty());
    EXPECT_EQ(h.http.UrlsContaining("CODT=L&TIPO=C"), std::vector<std::string>{NoUpdateUrl()});
    EXPECT_EQ(test::ReadTextFile(h.host.upgradeFolder() + "AutoUpdate.set"), "26/10/2010,5\r\n");
}

TEST(CheckStageTest, ListRequestWithoutAnyReplyStopsAsInterrupted) {
    for (bool settingUsable : {true, false}) {
        SCOPED_TRACE(settingUsable ? "no connection" : "unusable setting");
        RunHarness h;
        if (!settingUsable) h.session.settings.QueryServiceUrl = "MorvaneFtp.asp";
        h.http.Fail(test::kTestQueryServiceUrl, "connection refused");

        ASSERT_EQ(CheckWith(h), std::nullopt);

        const std::vector<std::string> expected{
            "List1AddItem Ricezione Status in corso...Attendere",
            "List1SetListIndex 0",
            "List1Refresh",
            "List1AddItem Collegamento interrotto Ripetere",
            "List1SetListIndex 1",
            "List1Refresh",
            "Label4 ",
            "Label4Refresh",
            "SetTimerEnabled Timer1 0",
            "SetCommandEnabled Command2 0",
        };
        EXPECT_EQ(h.window.calls, expected);
        EXPECT_EQ(h.session.v.RunState, kStateIdle);
        EXPECT_EQ(h.http.urls.size(), settingUsable ? 1u : 0u);
        EXPECT_FALSE(fs::exists(h.host.upgradeFolder() + "AutoUpdate.set"));
        EXPECT_TRUE(h.window.messageBoxes.empty());
        EXPECT_FALSE(h.diagnostics.empty());
        EXPECT_NE(h.diagnostics.back().find("?ID=ABCD&CODT=A"), std::string::npos);

        // Only Esci leaves now.
        h.window.calls.clear();
        EXPECT_EQ(ExitStatusOf([&] { h.program.OnTimer1Tick(); }), std::nullopt);
        EXPECT_TRUE(h.window.calls.empty());
    }
}

// Unattended nobody could leave a stopped check: the program ends with its own status, without
// a report and without touching the schedule file.
TEST(CheckStageTest, AutomaticListRequestWithoutAnyReplyEndsTheProgram) {
    RunHarness h;
    test::WriteBytes(h.host.upgradeFolder() + "AutoUpdate.set", "01/02/2009,5\r\n");
    h.http.Fail(test::kTestQueryServiceUrl, "connection refused");

    EXPECT_EQ(CheckWith(h, {"1"}), kExitServiceFailed);

    EXPECT_EQ(h.window.log.back(), "Collegamento interrotto Ripetere");
    EXPECT_TRUE(h.window.messageBoxes.empty());
    EXPECT_EQ(h.http.urls.size(), 1u);
    EXPECT_EQ(test::ReadTextFile(h.host.upgradeFolder() + "AutoUpdate.set"), "01/02/2009,5\r\n");
    ASSERT_FALSE(h.diagnostics.empty());
    EXPECT_NE(h.diagnostics.back().find("Unattended run ended"), std::string::npos);
}

TEST(CheckStageTest, InterrompiBeforeTheFirstTickLeavesTheCheckIdle) {
    RunHarness h;
    h.ReplyList({ListLine("GESTIONE", "g.exe", "001", "26/10/2010", 1234)});
    h.Load();
    h.program.OnCommand4Click();
    h.program.OnCommand2Click();
    h.window.calls.clear();

    for (int tick = 0; tick < 3; ++tick)
        ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer1Tick(); }), std::nullopt);

    EXPECT_TRUE(h.window.calls.empty());
    EXPECT_TRUE(h.http.urls.empty());
    EXPECT_EQ(h.session.v.RunState, kStateInterrupt);
    EXPECT_TRUE(h.window.running(TimerId::Timer1));
}

TEST(CheckStageTest, ListAndReportCarryTheTrimmedCustomerCode) {
    RunHarness h(" AB1xyz");
    h.http.Reply(std::string(test::kTestQueryServiceUrl) + "?ID=AB1&CODT=A", "NO");
    EXPECT_EQ(CheckWith(h), kExitNormal);
    EXPECT_EQ(h.session.v.CustomerCode, " AB1");
    EXPECT_EQ(h.http.urls, (std::vector<std::string>{
                               std::string(test::kTestQueryServiceUrl) + "?ID=AB1&CODT=A",
                               std::string(test::kTestQueryServiceUrl) + "?ID=AB1&CODT=L&TIPO=C"}));
}

}  // namespace
}  // namespace morvane
