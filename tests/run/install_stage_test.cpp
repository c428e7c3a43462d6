#include "run/install_stage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/texts.h"
#include "support/run_harness.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ExitStatusOf;
using test::RunHarness;

const std::vector<std::string> kSevenNames{"ALFA",    "BETA", "GAMMA", "DELTA",
                                           "EPSILON", "ZETA", "ETA"};

enum class Press { Nothing, InterrompiBeforeTick2, EsciBeforeTick2, InterrompiDuringTransfer };

// One course of a run: which rows are checked and how the service and the archives behave,
// and what the operator finally sees.
struct Course {
    const char* name;
    bool automatic;
    std::vector<std::string> names;
    std::vector<int> checked;
    std::vector<std::string> failingDownloads;
    std::vector<std::int32_t> unzipResults;
    Press press;
    int maxTicks;
    // The tick that ended the program, or 0 when it still runs after maxTicks.
    int endedOnTick;
    int exitStatus;
    std::int16_t runState;  // when still running
    std::int16_t currentRow;
    std::map<int, RowColor> colors;  // rows not named stay WindowBackground
    std::vector<std::string> log;
    std::vector<std::string> messages;
    std::vector<std::string> reportedCodes;
    bool scheduleWritten;
};

std::vector<std::string> Installed(const std::string& title, const std::string& code) {
    return {"Ricezione " + title + " in corso...Attendere", "Download " + code + " completato!",
            "Ricezione OK", "Scompattamento in corso...Attendere",
            "Scompattamento " + title + " Eseguito"};
}

std::vector<std::string> NotInstalled(const std::string& title, const std::string& code) {
    return {"Ricezione " + title + " in corso...Attendere", "Download " + code + " completato!",
            "Ricezione OK", "Scompattamento in corso...Attendere",
            "Scompattamento " + title + " NON Eseguito"};
}

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<std::string> kDownloadFailedA{"Ricezione ALFA in corso...Attendere",
                                                "Errore durante il download di ALFA",
                                                "Collegamento interrotto Ripetere"};

std::vector<Course> Courses() {
    const std::string finished = "Aggiornamento Terminato";
    const std::string notFinished = "Aggiornamento NON terminato Ripetere";
    const std::string restart = "Morvane deve essere riavviato";
    using C = RowColor;
    return {
        {"row 0 of two installs, the next tick takes row 1",
         false,
         kSevenNames,
         {0, 1},
         {},
         {},
         Press::Nothing,
         1,
         0,
         0,
         kStateStart,
         1,
         {{0, C::Installed}},
         Installed("ALFA", "ALFA"),
         {},
         {"001"},
         false},
        {"row 6 installs and closes the run in the same tick",
         false,
         kSevenNames,
         {6},
         {},
         {},
         Press::Nothing,
         20,
         7,
         kExitNormal,
         0,
         0,
         {{6, C::Installed}},
         Join({Installed("ETA", "ETA"), {"Chiusura Sessione"}}),
         {finished},
         {"007"},
         true},
        {"only row 0: six skips, then one more tick for row 0 closes",
         false,
         kSevenNames,
         {0},
         {},
         {},
         Press::Nothing,
         20,
         8,
         kExitNormal,
         0,
         0,
         {{0, C::Installed}},
         Join({Installed("ALFA", "ALFA"), {"Chiusura Sessione"}}),
         {finished},
         {"001"},
         true},
        {"no row checked walks the rows for ever",
         false,
         kSevenNames,
         {},
         {},
         {},
         Press::Nothing,
         30,
         0,
         0,
         kStateClosing,
         2,
         {},
         {},
         {},
         {},
         false},
        {"failed download",
         false,
         kSevenNames,
         {0, 1},
         {"ALFA.zip"},
         {},
         Press::Nothing,
         5,
         0,
         0,
         kStateIdle,
         0,
         {{0, C::InWork}},
         kDownloadFailedA,
         {},
         {},
         false},
        {"failed download, automatic: the program ends",
         true,
         kSevenNames,
         {0, 1},
         {"ALFA.zip"},
         {},
         Press::Nothing,
         5,
         1,
         kExitServiceFailed,
         0,
         0,
         {{0, C::InWork}},
         kDownloadFailedA,
         {},
         {},
         false},
        {"failed download after an installed row, automatic: that row stays",
         true,
         kSevenNames,
         {0, 1},
         {"BETA.zip"},
         {},
         Press::Nothing,
         5,
         2,
         kExitServiceFailed,
         0,
         0,
         {{0, C::Installed}, {1, C::InWork}},
         Join({Installed("ALFA", "ALFA"),
               {"Ricezione BETA in corso...Attendere", "Errore durante il download di BETA",
                "Collegamento interrotto Ripetere"}}),
         {},
         {"001"},
         false},
        {"refused code, automatic: the program ends",
         true,
         {"..\\Set\\X"},
         {0},
         {},
         {},
         Press::Nothing,
         5,
         1,
         kExitServiceFailed,
         0,
         0,
         {{0, C::InWork}},
         {"Ricezione ..\\Set\\X in corso...Attendere", "Errore durante il download di ..\\Set\\X",
          "Collegamento interrotto Ripetere"},
         {},
         {},
         false},
        {"failed extraction, interactive",
         false,
         kSevenNames,
         {0, 1},
         {},
         {kUnzipBadArchive},
         Press::Nothing,
         5,
         0,
         0,
         kStateIdle,
         0,
         {{0, C::Failed}},
         NotInstalled("ALFA", "ALFA"),
         {notFinished},
         {},
         false},
        {"failed extraction, automatic",
         true,
         kSevenNames,
         {0, 1},
         {},
         {kUnzipBadArchive},
         Press::Nothing,
         5,
         1,
         kExitExtractionFailed,
         0,
         0,
         {{0, C::Failed}},
         NotInstalled("ALFA", "ALFA"),
         {},
         {},
         false},
        {"failure after an installed row keeps that row",
         false,
         kSevenNames,
         {0, 1},
         {},
         {kUnzipOk, kUnzipDiskFull},
         Press::Nothing,
         5,
         0,
         0,
         kStateIdle,
         1,
         {{0, C::Installed}, {1, C::Failed}},
         Join({Installed("ALFA", "ALFA"), NotInstalled("BETA", "BETA")}),
         {notFinished},
         {"001"},
         false},
        {"Interrompi between two packages",
         false,
         kSevenNames,
         {0, 1},
         {},
         {},
         Press::InterrompiBeforeTick2,
         5,
         0,
         0,
         kStateIdle,
         1,
         {{0, C::Installed}},
         Join({Installed("ALFA", "ALFA"), {"Collegamento interrotto Ripetere"}}),
         {},
         {"001"},
         false},
        {"Esci between two packages",
         false,
         kSevenNames,
         {0, 1},
         {},
         {},
         Press::EsciBeforeTick2,
         5,
         2,
         kExitNormal,
         0,
         0,
         {{0, C::Installed}},
         Installed("ALFA", "ALFA"),
         {},
         {"001"},
         false},
        {"Interrompi during a transfer gives way to its success",
         false,
         kSevenNames,
         {0},
         {},
         {},
         Press::InterrompiDuringTransfer,
         20,
         8,
         kExitNormal,
         0,
         0,
         {{0, C::Installed}},
         Join({Installed("ALFA", "ALFA"), {"Chiusura Sessione"}}),
         {finished},
         {"001"},
         true},
        {"Interrompi during a failed transfer",
         false,
         kSevenNames,
         {0},
         {"ALFA.zip"},
         {},
         Press::InterrompiDuringTransfer,
         5,
         0,
         0,
         kStateIdle,
         0,
         {{0, C::InWork}},
         kDownloadFailedA,
         {},
         {},
         false},
        {"special code, interactive: restart message last",
         false,
         {"TEMP-MORVANE"},
         {0},
         {},
         {},
         Press::Nothing,
         20,
         8,
         kExitNormal,
         0,
         0,
         {{0, C::Installed}},
         Join({Installed("TEMP-MORVANE", "TEMPMORVANE"), {"Chiusura Sessione"}}),
         {finished, restart},
         {"001"},
         true},
        {"special code, automatic: no message",
         true,
         {"TEMP-MORVANE"},
         {0},
         {},
         {},
         Press::Nothing,
         20,
         8,
         kExitNormal,
         0,
         0,
         {{0, C::Installed}},
         Join({Installed("TEMP-MORVANE", "TEMPMORVANE"), {"Chiusura Sessione"}}),
         {},
         {"001"},
         true},
        {"code naming another folder counts as a failed download",
         false,
         {"..\\Set\\X"},
         {0},
         {},
         {},
         Press::Nothing,
         5,
         0,
         0,
         kStateIdle,
         0,
         {{0, C::InWork}},
         {"Ricezione ..\\Set\\X in corso...Attendere", "Errore durante il download di ..\\Set\\X",
          "Collegamento interrotto Ripetere"},
         {},
         {},
         false},
    };
}

TEST(InstallStageTest, CoursesOfARun) {
    for (const Course& c : Courses()) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.Load();
        h.session.v.AutoMode = c.automatic ? "1" : "";
        h.transfer.failingParts = c.failingDownloads;
        h.extractor.results.assign(c.unzipResults.begin(), c.unzipResults.end());
        if (c.press == Press::InterrompiDuringTransfer)
            h.transfer.during = [&](const std::string&) { h.program.OnCommand2Click(); };
        h.PrepareInstall(c.names, c.checked);

        int endedOnTick = 0;
        std::optional<int> exitStatus;
        for (int tick = 1; tick <= c.maxTicks && !exitStatus; ++tick) {
            if (tick == 2 && c.press == Press::InterrompiBeforeTick2) h.program.OnCommand2Click();
            if (tick == 2 && c.press == Press::EsciBeforeTick2) {
                exitStatus = ExitStatusOf([&] { h.program.OnCommand3Click(); });
            } else {
                exitStatus = ExitStatusOf([&] { h.program.OnTimer2Tick(); });
            }
            if (exitStatus) endedOnTick = tick;
        }

        EXPECT_EQ(endedOnTick, c.endedOnTick);
        if (exitStatus) {
            EXPECT_EQ(*exitStatus, c.exitStatus);
        } else {
            EXPECT_EQ(h.session.v.RunState, c.runState);
            EXPECT_EQ(h.session.v.CurrentRow, c.currentRow);
            EXPECT_TRUE(h.window.running(TimerId::Timer2));
        }
        for (int r = 0; r < kRowCount; ++r) {
            SCOPED_TRACE(r);
            const auto& row = h.window.rows[static_cast<std::size_t>(r)];
            const auto color = c.colors.find(r);
            EXPECT_EQ(row.color,
                      color == c.colors.end() ? RowColor::WindowBackground : color->second);
            // Marked rows keep their check, and are no longer the operator's to change.
            EXPECT_FALSE(row.enabled);
        }
        for (int r : c.checked) EXPECT_EQ(h.window.rows[static_cast<std::size_t>(r)].value, 1);
        EXPECT_EQ(h.window.log, c.log);
        EXPECT_EQ(h.window.messageBoxes, c.messages);
        std::vector<std::string> reported;
        for (const auto& url : h.http.UrlsContaining("&CODT=L&TIPO=S&CODP="))
            reported.push_back(url.substr(url.find("CODP=") + 5));
        EXPECT_EQ(reported, c.reportedCodes);
        EXPECT_EQ(fs::exists(h.host.upgradeFolder() + "AutoUpdate.set"), c.scheduleWritten);
        if (c.scheduleWritten) {
            EXPECT_EQ(test::ReadTextFile(h.host.upgradeFolder() + "AutoUpdate.set"),
                      "26/10/2010,1\r\n");
            EXPECT_FALSE(h.window.running(TimerId::Timer2));
            EXPECT_EQ(h.window.label(LabelId::Label4), "");
        }
    }
}

TEST(InstallStageTest, OnePackageLogsAndPaintsInItsOrder) {
    RunHarness h;
    h.Load();
    h.PrepareInstall(kSevenNames, {0, 1});
    h.window.calls.clear();

    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

    const std::vector<std::string> expected{
        "SetPgmBackColor 0 InWork",
        "List1AddItem Ricezione ALFA in corso...Attendere",
        "List1SetListIndex 0",
        "List1Refresh",
        "Label4 Download in corso..",
        "Label4Refresh",
        "DoEvents",
        "DoEvents",
        "DoEvents",
        "List1AddItem Download ALFA completato!",
        "List1SetListIndex 1",
        "List1AddItem Ricezione OK",
        "List1Refresh",
        "Label4 Unzip in corso..",
        "Label4Refresh",
        "List1AddItem Scompattamento in corso...Attendere",
        "List1SetListIndex 3",
        "List1AddItem Scompattamento ALFA Eseguito",
        "List1SetListIndex 4",
        "SetPgmBackColor 0 Installed",
        "SetPgmEnabled 0 0",
        "List1Refresh",
        "List1Refresh",
    };
    EXPECT_EQ(h.window.calls, expected);
    ASSERT_EQ(h.transfer.calls.size(), 1u);
    EXPECT_EQ(h.transfer.calls[0].url, std::string(test::kTestDownloadBaseUrl) + "ALFA.zip");
    EXPECT_EQ(h.transfer.calls[0].localFilename, h.host.downloadFolder() + "ALFA.zip");
}

// The old archive is deleted before the status text and the pause that lets the window handle
// its events, not only just before the transfer.
TEST(InstallStageTest, TheOldArchiveIsGoneBeforeTheStatusTextAndThePause) {
    RunHarness h;
    h.Load();
    h.PrepareInstall(kSevenNames, {0});
    const std::string archive = h.host.downloadFolder() + "ALFA.zip";
    test::WriteBytes(archive, "archive of an earlier run");
    std::vector<std::string> seen;
    h.window.onDoEvents = [&] {
        if (seen.empty())
            seen.push_back(h.window.label(LabelId::Label4) + (fs::exists(archive) ? " old archive"
                                                                                  : " no archive"));
    };

    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

    EXPECT_EQ(seen, std::vector<std::string>{"Download in corso.. no archive"});
    ASSERT_EQ(h.transfer.calls.size(), 1u);
    EXPECT_EQ(test::ReadTextFile(archive), h.transfer.content);
}

TEST(InstallStageTest, ClosingAndInterruptionPaintTheirLines) {
    RunHarness h;
    h.Load();
    h.PrepareInstall(kSevenNames, {0});
    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);
    h.program.OnCommand2Click();
    h.window.calls.clear();
    // Rows 1 to 6 are unchecked: passing row 6 closes the run although Interrompi was pressed.
    for (int tick = 0; tick < 6; ++tick)
        ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);
    EXPECT_TRUE(h.window.calls.empty());
    EXPECT_EQ(h.session.v.RunState, kStateClosing);

    EXPECT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), kExitNormal);
    const std::vector<std::string> expected{
        "List1AddItem Chiusura Sessione",
        "List1Refresh",
        "Label4 ",
        "Label4Refresh",
        "SetTimerEnabled Timer2 0",
        "MessageBox Aggiornamento Terminato",
        "EndProgram 0",
    };
    EXPECT_EQ(h.window.calls, expected);
}

TEST(InstallStageTest, InterrompiAfterAStopLogsAgainAndStaysStopped) {
    RunHarness h;
    h.Load();
    h.transfer.failingParts = {"ALFA"};
    h.PrepareInstall(kSevenNames, {0});
    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);
    ASSERT_EQ(h.session.v.RunState, kStateIdle);

    h.program.OnCommand2Click();
    h.window.calls.clear();
    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

    const std::vector<std::string> expected{
        "Label4 ",
        "Label4Refresh",
        "List1AddItem Collegamento interrotto Ripetere",
        "List1SetListIndex 3",
        "List1Refresh",
    };
    EXPECT_EQ(h.window.calls, expected);
    EXPECT_EQ(h.session.v.RunState, kStateIdle);
    EXPECT_EQ(h.transfer.calls.size(), 1u);
}

TEST(InstallStageTest, ReportsCarryTheCodeUntrimmedInRowOrder) {
    RunHarness h(" AB1");
    h.Load();
    h.PrepareInstall(kSevenNames, {0, 2, 3}, {"007", "008", " 12", "A  "});
    ASSERT_EQ(test::TickTimer2(h, 30), kExitNormal);

    const std::string base =
        std::string(test::kTestQueryServiceUrl) + "?ID=AB1&CODT=L&TIPO=S&CODP=";
    EXPECT_EQ(h.http.urls,
              (std::vector<std::string>{base + "007", base + "%2012", base + "A%20%20"}));
    EXPECT_EQ(h.session.v.QueryUrl, base + "A%20%20");
}

TEST(InstallStageTest, FailedReportStillCountsTheRowAsInstalled) {
    RunHarness h;
    h.Load();
    h.http.Fail(test::kTestQueryServiceUrl, "connection reset");
    h.PrepareInstall(kSevenNames, {0, 1});
    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);
    EXPECT_EQ(h.window.rows[0].color, RowColor::Installed);
    EXPECT_EQ(h.session.v.RunState, kStateStart);
    EXPECT_EQ(h.session.v.CurrentRow, 1);
    EXPECT_TRUE(h.window.messageBoxes.empty());
}

TEST(InstallStageTest, ExtractsIntoTheUpgradeFolderKeepingTheOldProgramUntilItSucceeds) {
    for (std::int32_t result : {kUnzipOk, kUnzipBadArchive}) {
        SCOPED_TRACE(result);
        RunHarness h;
        h.Load();
        const fs::path program = h.host.upgradeFolder() + "PAYROLL.exe";
        test::WriteBytes(program, "installed program");
        bool programThereDuringExtraction = false;
        h.extractor.during = [&](const UnzipOptions&) {
            programThereDuringExtraction = fs::exists(program);
        };
        h.extractor.results = {result};
        h.PrepareInstall({"PAY-ROLL"}, {0});

        ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

        ASSERT_EQ(h.extractor.calls.size(), 1u);
        const UnzipOptions& o = h.extractor.calls[0];
        EXPECT_EQ(o.zipPath, h.host.downloadFolder() + "PAYROLL.zip");
        EXPECT_EQ(o.targetDir, h.host.upgradeFolder());
        EXPECT_TRUE(o.promptOverwrite);
        EXPECT_TRUE(o.overwriteFiles);
        EXPECT_FALSE(o.listOnly);
        EXPECT_TRUE(o.useFolderNames);
        EXPECT_TRUE(o.include.empty());
        EXPECT_TRUE(o.exclude.empty());
        EXPECT_EQ(o.obsoleteFiles, std::vector<std::string>{"PAYROLL.exe"});
        EXPECT_TRUE(programThereDuringExtraction);
        if (result != kUnzipOk) {
            EXPECT_EQ(test::ReadTextFile(program), "installed program");
        }
        EXPECT_EQ(h.session.v.UnzipResult, result);
    }
}

TEST(InstallStageTest, ExtractionThatNeverGivesAResultIsAFailedOne) {
    RunHarness h;
    h.Load();
    h.session.v.UnzipResult = kUnzipOk;  // as the previous package left it
    h.extractor.throwWhat = "extraction library missing";
    h.PrepareInstall(kSevenNames, {0, 1});

    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

    EXPECT_NE(h.session.v.UnzipResult, kUnzipOk);
    EXPECT_EQ(h.window.rows[0].color, RowColor::Failed);
    EXPECT_EQ(h.window.messageBoxes,
              std::vector<std::string>{"Aggiornamento NON terminato Ripetere"});
    EXPECT_TRUE(h.http.urls.empty());
    ASSERT_FALSE(h.diagnostics.empty());
    EXPECT_NE(h.diagnostics.back().find("extraction library missing"), std::string::npos);
}

}  // namespace
}  // namespace morvane
