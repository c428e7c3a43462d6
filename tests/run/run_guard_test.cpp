#include "run/run_guard.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "extract/install_journal.h"
#include "support/run_harness.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ExitStatusOf;
using test::RunHarness;

bool AnyContains(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// A run that finds the installation held ends before it asks or changes anything.
TEST(RunGuardTest, ASecondRunEndsWithItsOwnStatusAndTouchesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> messageBoxes;
    };
    const Case cases[] = {
        {"interactive", {}, {"Aggiornamento gi\xE0 in corso"}},
        {"unattended", {"1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        RunLock first;
        std::string why;
        ASSERT_EQ(first.Take(h.host.upgradeFolder(), why), RunLock::Outcome::Held) << why;
        test::WriteBytes(fs::path(h.host.upgradeFolder()) / kStagingFolderName / "0", "staged");
        // The load sequence makes ".\Temp" before the installation is known; here it is there
        // already, as after any earlier run.
        fs::create_directories(h.host.currentDirectory + kStartupTempFolder);
        const std::vector<std::string> before = test::TreeOf(h.host.root.path());
        std::vector<const char*> argv;
        for (const std::string& a : c.args) argv.push_back(a.c_str());

        const std::optional<int> ended = ExitStatusOf(
            [&] { h.program.OnLoad(static_cast<int>(argv.size()), argv.data()); });

        EXPECT_EQ(ended, std::optional<int>(kExitRunInProgress));
        EXPECT_EQ(h.window.messageBoxes, c.messageBoxes);
        EXPECT_TRUE(AnyContains(h.diagnostics, "Another run holds")) << h.diagnostics.size();
        EXPECT_TRUE(h.http.urls.empty());
        // Not even the staging folder that a killed run would have left is touched.
        EXPECT_EQ(test::TreeOf(h.host.root.path()), before);
    }
}

TEST(RunGuardTest, TheLockGoesWithTheRunThatHeldIt) {
    RunHarness h;
    {
        RunLock first;
        std::string why;
        ASSERT_EQ(first.Take(h.host.upgradeFolder(), why), RunLock::Outcome::Held) << why;
    }
    h.Load();
    EXPECT_TRUE(h.window.messageBoxes.empty());
}

// The start finishes a killed run's install before the check can look at a local copy.
TEST(RunGuardTest, TheStartFinishesAnInstallAKilledRunLeftAndRecordsIt) {
    RunHarness h;
    const fs::path upgrade = h.host.upgradeFolder();
    const fs::path staging = upgrade / kStagingFolderName;
    ASSERT_EQ(CreateStagingFolder(upgrade), "");
    test::WriteBytes(upgrade / "GESTIONE.exe", "old");
    test::WriteBytes(StagedFilePath(staging, "4"), "new");
    ASSERT_EQ(WriteJournal(staging, {InstallJournal::Direction::Forward, "GESTIONE.zip",
                                     {{"4", "", "GESTIONE.exe"}}}),
              "");

    h.Load();

    EXPECT_EQ(test::ReadBytes(upgrade / "GESTIONE.exe"), "new");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(AnyContains(h.diagnostics, "The install of GESTIONE.zip")) << h.diagnostics.size();
}

// An install the start finishes is reported as the install stage reports one, with the row's
// code as its journal kept it (blanks and all) and the customer code; one it undoes,
// or one whose journal kept no code, is not; a report that fails changes nothing.
TEST(RunGuardTest, AnInstallTheStartFinishesIsReported) {
    struct Case {
        const char* name;
        InstallJournal::Direction direction;
        std::string code;
        bool reportFails;
        std::vector<std::string> reports;
    };
    const std::string report = std::string(test::kTestQueryServiceUrl) + "?ID=ABCD&CODT=L&TIPO=S&CODP=";
    const Case cases[] = {
        {"finished", InstallJournal::Direction::Forward, "007", false, {report + "007"}},
        {"finished, a code with a blank", InstallJournal::Direction::Forward, " 07", false,
         {report + "%2007"}},
        {"finished, the report fails", InstallJournal::Direction::Forward, "007", true,
         {report + "007"}},
        {"finished, no code kept", InstallJournal::Direction::Forward, "", false, {}},
        {"undone", InstallJournal::Direction::Undo, "007", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        const fs::path upgrade = h.host.upgradeFolder();
        const fs::path staging = upgrade / kStagingFolderName;
        ASSERT_EQ(CreateStagingFolder(upgrade), "");
        test::WriteBytes(StagedFilePath(staging, "4"), "new");
        InstallJournal journal{c.direction, "GESTIONE.zip", {{"4", "", "GESTIONE.exe"}}};
        journal.reportCode = c.code;
        ASSERT_EQ(WriteJournal(staging, journal), "");
        if (c.reportFails) h.http.Fail(report);

        h.Load();

        EXPECT_EQ(h.http.UrlsContaining("TIPO=S"), c.reports);
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_TRUE(h.window.messageBoxes.empty());
    }
}

}  // namespace
}  // namespace morvane
