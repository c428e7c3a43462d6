#include "run/update_program.h"

#include <gtest/gtest.h>

#include "support/run_harness.h"

namespace morvane {
namespace {

using test::ExitStatusOf;
using test::ListLine;
using test::RunHarness;

// The operator's whole interactive run, through the window's events only.
TEST(UpdateProgramTest, EventsDriveAWholeRun) {
    RunHarness h;
    h.ReplyList({ListLine("GESTIONE", "g.exe", "001", "26/10/2010", 1000),
                 ListLine("MAGAZZINO", "m.exe", "002", "26/10/2010", 200)});
    h.http.Reply(std::string(test::kTestQueryServiceUrl) + "?CODP=2&", "Dettagli magazzino");
    h.Load();

    h.program.OnActivate();
    h.program.OnCommand4Click();
    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer1Tick(); }), std::nullopt);
    ASSERT_TRUE(h.window.enabled(CommandId::Command1));

    // The operator unticks the first row; the window raises its click.
    h.window.SetPgmValue(0, 0);
    EXPECT_EQ(h.window.label(LabelId::Label3), "Dimensione Totale Aggiornam. Bytes    200");
    h.program.OnDettagliClick(1);
    ASSERT_EQ(h.window.shownDetails.size(), 1u);
    EXPECT_EQ(h.window.shownDetails[0].second, "Dettagli magazzino");

    h.program.OnCommand1Click();
    ASSERT_TRUE(h.window.running(TimerId::Timer2));
    EXPECT_EQ(test::TickTimer2(h, 20), kExitNormal);
    ASSERT_EQ(h.transfer.calls.size(), 1u);
    EXPECT_EQ(h.transfer.calls[0].url, std::string(test::kTestDownloadBaseUrl) + "MAGAZZINO.zip");
    EXPECT_EQ(h.window.rows[1].color, RowColor::Installed);
    EXPECT_EQ(h.window.rows[0].color, RowColor::WindowBackground);
    EXPECT_EQ(h.window.messageBoxes, std::vector<std::string>{"Aggiornamento Terminato"});
    EXPECT_EQ(h.window.CallsStartingWith("SetWindowStateNormal").size(), 2u);
}

TEST(UpdateProgramTest, TickDuringAnOpenMessageBoxDoesNotRunTheInstallAgain) {
    RunHarness h;
    h.Load();
    h.extractor.results = {kUnzipBadArchive};
    int nestedTicks = 0;
    h.window.onMessageBox = [&](const std::string&) {
        ++nestedTicks;
        h.program.OnTimer2Tick();
    };
    h.PrepareInstall({"ALFA"}, {0});

    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

    EXPECT_EQ(nestedTicks, 1);
    // Still at code 3 while the box is open: a tick let in would extract once more.
    EXPECT_EQ(h.extractor.calls.size(), 1u);
    EXPECT_EQ(h.window.messageBoxes.size(), 1u);
    EXPECT_EQ(h.session.v.RunState, kStateIdle);
}

TEST(UpdateProgramTest, TickDuringTheEventsOfADownloadDoesNotRunInsideIt) {
    RunHarness h;
    h.Load();
    int doEvents = 0;
    h.window.onDoEvents = [&] {
        // The operator presses Interrompi and the timer comes due while the events are let
        // through; the interruption must wait for the download's outcome.
        if (++doEvents == 1) {
            h.program.OnCommand2Click();
            h.program.OnTimer2Tick();
        }
    };
    h.PrepareInstall({"ALFA", "BETA"}, {0, 1});

    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

    EXPECT_EQ(h.window.CallsStartingWith("List1AddItem Collegamento").size(), 0u);
    EXPECT_EQ(h.window.rows[0].color, RowColor::Installed);
    EXPECT_EQ(h.session.v.RunState, kStateStart);
    EXPECT_EQ(h.session.v.CurrentRow, 1);
    EXPECT_EQ(h.transfer.calls.size(), 1u);
}

TEST(UpdateProgramTest, CheckTickIsNotRunAgainFromItsMessageBox) {
    RunHarness h;
    h.http.Reply(std::string(test::kTestQueryServiceUrl) + "?ID=ABCD&CODT=A", "NO");
    bool nested = false;
    h.window.onMessageBox = [&](const std::string&) {
        if (nested) return;
        nested = true;
        h.program.OnTimer1Tick();
    };
    h.Load();
    h.program.OnCommand4Click();

    EXPECT_EQ(ExitStatusOf([&] { h.program.OnTimer1Tick(); }), kExitNormal);

    EXPECT_EQ(h.http.UrlsContaining("CODT=L&TIPO=C").size(), 1u);
    EXPECT_EQ(h.window.messageBoxes.size(), 1u);
}

TEST(UpdateProgramTest, TickThatEndedTheProgramReleasesItsTimer) {
    RunHarness h;
    h.http.Reply(std::string(test::kTestQueryServiceUrl) + "?ID=ABCD&CODT=A", "NO");
    h.Load({"1"});

    EXPECT_EQ(ExitStatusOf([&] { h.program.OnTimer1Tick(); }), kExitNormal);
    // The double's end of the program left the handler by an exception; the next tick runs.
    EXPECT_EQ(ExitStatusOf([&] { h.program.OnTimer1Tick(); }), kExitNormal);
    EXPECT_EQ(h.http.UrlsContaining("CODT=L&TIPO=C").size(), 2u);
}

}  // namespace
}  // namespace morvane
