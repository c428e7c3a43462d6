#include "run/operator_commands.h"

#include <gtest/gtest.h>

#include "core/texts.h"
#include "support/run_harness.h"

namespace morvane {
namespace {

using test::ExitStatusOf;
using test::RunHarness;

const std::string kTotal = "Dimensione Totale Aggiornam. Bytes ";

// A window as a check leaves it: every row filled, checked, coloured, with its link.
void FillAllRows(RunHarness& h) {
    for (int r = 0; r < kRowCount; ++r) {
        auto& row = h.window.rows[static_cast<std::size_t>(r)];
        row = {"row text", true, 1, RowColor::Installed, true, "00" + std::to_string(r)};
        h.session.v.table.PgmName[static_cast<std::size_t>(r)] = "P" + std::to_string(r);
        h.session.v.table.PgmSize[static_cast<std::size_t>(r)] = 10 * (r + 1);
    }
    h.window.log = {"old line"};
    h.window.labels[LabelId::Label3] = "old total";
}

TEST(AvviaTest, ClearsTheRowsAndStartsTheCheck) {
    RunHarness h;
    h.Load();
    FillAllRows(h);
    h.window.calls.clear();

    h.program.OnCommand4Click();

    for (int r = 0; r < kRowCount; ++r) {
        SCOPED_TRACE(r);
        const auto& row = h.window.rows[static_cast<std::size_t>(r)];
        EXPECT_EQ(row.caption, "");
        EXPECT_FALSE(row.enabled);
        EXPECT_EQ(row.value, 0);
        EXPECT_EQ(row.color, RowColor::WindowBackground);
        EXPECT_FALSE(row.dettagliVisible);
        // The program code and the table are the check's to refill, not Avvia's.
        EXPECT_EQ(row.codPgm, "00" + std::to_string(r));
        EXPECT_EQ(h.session.v.table.PgmName[static_cast<std::size_t>(r)], "P" + std::to_string(r));
    }
    const std::vector<std::string> row0{
        "SetDettagliVisible 0 0",      "SetPgmCaption 0 ", "SetPgmEnabled 0 0", "SetPgmValue 0 0",
        "Label3 " + kTotal + "   270",  // the uncheck raised the row total
    };
    EXPECT_EQ(std::vector<std::string>(h.window.calls.begin() + 1, h.window.calls.begin() + 6),
              row0);
    EXPECT_TRUE(h.window.log.empty());
    EXPECT_EQ(h.window.label(LabelId::Label3), "");
    EXPECT_EQ(h.window.label(LabelId::Label4), "Verifica in corso...");
    EXPECT_EQ(h.session.v.RunState, kStateStart);
    EXPECT_EQ(h.session.v.RunStarted, 1);
    EXPECT_TRUE(h.window.enabled(CommandId::Command2));
    EXPECT_FALSE(h.window.enabled(CommandId::Command4));
    EXPECT_FALSE(h.window.enabled(CommandId::Command1));  // as start-up left it
    EXPECT_TRUE(h.window.running(TimerId::Timer1));
    EXPECT_FALSE(h.window.running(TimerId::Timer2));
}

TEST(ContinuaTest, LocksTheSelectionAndStartsTheInstall) {
    RunHarness h;
    h.Load();
    FillAllRows(h);
    h.window.rows[2].value = 0;
    h.window.commandEnabled[CommandId::Command1] = true;
    h.session.v.RunState = kStateWork;
    h.session.v.CurrentRow = 4;

    h.program.OnCommand1Click();

    for (int r = 0; r < kRowCount; ++r) {
        SCOPED_TRACE(r);
        EXPECT_FALSE(h.window.rows[static_cast<std::size_t>(r)].enabled);
        EXPECT_EQ(h.window.rows[static_cast<std::size_t>(r)].value, r == 2 ? 0 : 1);
    }
    EXPECT_TRUE(h.window.log.empty());
    EXPECT_EQ(h.session.v.CurrentRow, 0);
    EXPECT_EQ(h.session.v.RunState, kStateStart);
    EXPECT_TRUE(h.window.enabled(CommandId::Command2));
    EXPECT_FALSE(h.window.enabled(CommandId::Command1));
    EXPECT_FALSE(h.window.enabled(CommandId::Command4));
    EXPECT_TRUE(h.window.running(TimerId::Timer2));
    EXPECT_EQ(h.window.label(LabelId::Label4), "");
}

TEST(InterrompiTest, OnlyAsksForTheInterruption) {
    RunHarness h;
    h.Load();
    h.session.v.RunState = kStateStart;
    h.window.calls.clear();
    h.program.OnCommand2Click();
    EXPECT_EQ(h.session.v.RunState, kStateInterrupt);
    EXPECT_TRUE(h.window.calls.empty());
}

TEST(EsciTest, StopsTheTimersOnlyOnceARunStarted) {
    for (bool started : {false, true}) {
        SCOPED_TRACE(started ? "after Avvia" : "before Avvia");
        RunHarness h;
        h.Load();
        if (started) h.program.OnCommand4Click();
        h.window.calls.clear();

        EXPECT_EQ(ExitStatusOf([&] { h.program.OnCommand3Click(); }), kExitNormal);
        const std::vector<std::string> expected =
            started ? std::vector<std::string>{"SetTimerEnabled Timer2 0",
                                               "SetTimerEnabled Timer1 0", "EndProgram 0"}
                    : std::vector<std::string>{"EndProgram 0"};
        EXPECT_EQ(h.window.calls, expected);
    }
}

TEST(RowTotalTest, SumsTheCheckedRowsRightAlignedInSix) {
    const struct {
        std::vector<std::int32_t> sizes;
        std::vector<int> checked;
        const char* shown;
    } cases[] = {
        {{100, 23}, {}, "     0"},
        {{100, 23}, {0, 1}, "   123"},
        {{100, 23, 5}, {0, 2}, "   105"},
        {{123456}, {0}, "123456"},
        {{1234567}, {0}, "234567"},
        {{99999999, 99999999, 99999999, 99999999, 99999999, 99999999, 99999999},
         {0, 1, 2, 3, 4, 5, 6},
         "999993"},
        {{2147483647, 2147483647}, {0, 1}, "967294"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        RunHarness h;
        for (std::size_t r = 0; r < c.sizes.size(); ++r) h.session.v.table.PgmSize[r] = c.sizes[r];
        for (int r : c.checked) h.window.rows[static_cast<std::size_t>(r)].value = 1;
        h.program.OnPgmClick(0);
        EXPECT_EQ(h.window.label(LabelId::Label3), kTotal + c.shown);
    }
}

TEST(RowTotalTest, FollowsEveryChangeFromAllSevenRows) {
    RunHarness h;
    h.session.v.table.PgmSize[0] = 100;
    h.session.v.table.PgmSize[1] = 23;
    h.window.SetPgmValue(0, 1);
    h.window.SetPgmValue(1, 1);
    EXPECT_EQ(h.window.label(LabelId::Label3), kTotal + "   123");
    h.window.SetPgmValue(0, 0);
    h.window.SetPgmValue(1, 0);
    EXPECT_EQ(h.window.label(LabelId::Label3), kTotal + "     0");
    // A size changed behind the label's back shows up: the total is never kept by difference.
    h.session.v.table.PgmSize[1] = 40;
    h.window.SetPgmValue(1, 1);
    EXPECT_EQ(h.window.label(LabelId::Label3), kTotal + "    40");
    h.window.calls.clear();
    h.window.SetPgmValue(1, 1);
    EXPECT_EQ(h.window.CallsStartingWith("Label3").size(), 0u);
}

TEST(DettagliTest, RequestsTheDetailsOfAPositiveCode) {
    const struct {
        const char* code;
        const char* codp;  // nullptr: no request
    } cases[] = {
        {"007", "7"},     {"012", "12"}, {" 12", "12"},    {"1 2", "12"}, {"000", nullptr},
        {"ABC", nullptr}, {"", nullptr}, {"-12", nullptr}, {"3AB", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        RunHarness h;
        h.Load();
        h.window.rows[3].codPgm = c.code;
        h.session.v.table.PgmTitle[3] = "GESTIONE";
        h.session.v.table.PgmLocalDate[3] = CalendarDate{2010, 3, 5};
        h.http.Reply(test::kTestQueryServiceUrl, "  Nuove stampe.\r\nCorrezioni. ");

        h.program.OnDettagliClick(3);

        if (c.codp == nullptr) {
            EXPECT_TRUE(h.http.urls.empty());
            EXPECT_TRUE(h.window.shownDetails.empty());
            EXPECT_EQ(h.session.v.QueryUrl, "");
            continue;
        }
        const std::string url = std::string(test::kTestQueryServiceUrl) + "?CODP=" + c.codp +
                                "&CODT=M&TIPO=V&DATP=05/03/2010";
        EXPECT_EQ(h.http.urls, std::vector<std::string>{url});
        EXPECT_EQ(h.session.v.QueryUrl, url);
        ASSERT_EQ(h.window.shownDetails.size(), 1u);
        EXPECT_EQ(h.window.shownDetails[0].first, "GESTIONE");
        EXPECT_EQ(h.window.shownDetails[0].second, "Nuove stampe.\r\nCorrezioni.");
    }
}

TEST(DettagliTest, NoLocalCopyAsksWithTheFirstOfJanuary2001AndNoCustomer) {
    RunHarness h;
    h.Load();
    h.window.rows[0].codPgm = "101";
    h.session.v.table.PgmLocalDate[0] = kNoLocalCopyDate;
    h.program.OnDettagliClick(0);
    ASSERT_EQ(h.http.urls.size(), 1u);
    EXPECT_EQ(h.http.urls[0],
              std::string(test::kTestQueryServiceUrl) + "?CODP=101&CODT=M&TIPO=V&DATP=01/01/2001");
    EXPECT_EQ(h.http.urls[0].find("ID="), std::string::npos);
}

TEST(DettagliTest, SecondRowShowsOnlyItsOwnDetails) {
    RunHarness h;
    h.Load();
    h.window.rows[1].codPgm = "001";
    h.window.rows[4].codPgm = "002";
    h.session.v.table.PgmTitle[1] = "CONTABILITA";
    h.session.v.table.PgmTitle[4] = "MAGAZZINO";
    h.http.Reply(std::string(test::kTestQueryServiceUrl) + "?CODP=1&", "Testo uno");
    h.http.Reply(std::string(test::kTestQueryServiceUrl) + "?CODP=2&", "Testo due");

    h.program.OnDettagliClick(1);
    h.program.OnDettagliClick(4);

    const std::vector<std::pair<std::string, std::string>> shown{{"CONTABILITA", "Testo uno"},
                                                                 {"MAGAZZINO", "Testo due"}};
    EXPECT_EQ(h.window.shownDetails, shown);
}

TEST(DettagliTest, FailedRequestTellsTheOperatorAndChangesNothingElse) {
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "automatic" : "interactive");
        RunHarness h;
        h.Load();
        h.session.v.AutoMode = automatic ? "1" : "";
        h.session.v.RunState = kStateWork;
        h.window.rows[2].codPgm = "005";
        h.http.Fail(test::kTestQueryServiceUrl, "timed out");
        h.window.calls.clear();

        h.program.OnDettagliClick(2);

        EXPECT_TRUE(h.window.shownDetails.empty());
        EXPECT_EQ(h.window.calls, automatic ? std::vector<std::string>{}
                                            : std::vector<std::string>{std::string("MessageBox ") +
                                                                       texts::kDetailsFailed});
        EXPECT_EQ(h.session.v.RunState, kStateWork);
        ASSERT_EQ(h.diagnostics.size(), 1u);
        EXPECT_NE(h.diagnostics[0].find("?CODP=5&CODT=M"), std::string::npos);
        EXPECT_NE(h.diagnostics[0].find("timed out"), std::string::npos);
    }
}

}  // namespace
}  // namespace morvane
