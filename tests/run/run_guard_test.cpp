#include "run/run_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/paths.h"
#include "core/archive_extractor.h"
#include "extract/install_journal.h"
#include "support/run_harness.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ExitStatusOf;
using test::AnyContains;
using test::RunHarness;


// Starts the run as the operator or the host would: interactive, the window is loaded and Avvia
// pressed; unattended, the load runs Avvia itself. The exit status when that ended the program.
std::optional<int> StartTheRun(RunHarness& h, bool automatic) {
    if (automatic) {
        const char* argv[] = {"1"};
        return ExitStatusOf([&] { h.program.OnLoad(1, argv); });
    }
    h.Load();
    return ExitStatusOf([&] { h.program.OnCommand4Click(); });
}

// A killed run's install left among its moves: GESTIONE.exe still old, the new one staged, the
// journal on the disk.
void LeaveAKilledInstall(const fs::path& upgrade) {
    test::WriteBytes(upgrade / "GESTIONE.exe", "old");
    const fs::path staging = upgrade / kStagingFolderName;
    ASSERT_EQ(CreateStagingFolder(upgrade), "");
    test::WriteBytes(StagedFilePath(staging, "4"), "new");
    ASSERT_EQ(WriteJournal(staging, {InstallJournal::Direction::Forward, "GESTIONE.zip",
                                     {{"4", "", "GESTIONE.exe"}}}),
              "");
}

// Whether another run could take the installation's lock at this moment.
bool LockIsFree(const RunHarness& h) {
    RunLock probe;
    std::string why;
    return probe.Take(h.host.upgradeFolder(), why) == RunLock::Outcome::Held;
}

// A run that finds the installation held ends before it asks or changes anything; a window
// beside the holder stands open until its Avvia.
TEST(RunGuardTest, ASecondRunEndsWithItsOwnStatusAndTouchesNothing) {
    struct Case {
        const char* name;
        bool automatic;
        std::vector<std::string> messageBoxes;
    };
    const Case cases[] = {
        {"interactive", false, {"Aggiornamento gi\xE0 in corso"}},
        {"unattended", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        RunLock first;
        std::string why;
        ASSERT_EQ(first.Take(h.host.upgradeFolder(), why), RunLock::Outcome::Held) << why;
        LeaveAKilledInstall(h.host.upgradeFolder());
        // The load sequence makes ".\Temp" before the installation is known; here it is there
        // already, as after any earlier run.
        fs::create_directories(h.host.currentDirectory + kStartupTempFolder);
        const std::vector<std::string> before = test::TreeOf(h.host.root.path());

        const std::optional<int> ended = StartTheRun(h, c.automatic);

        EXPECT_EQ(ended, std::optional<int>(kExitRunInProgress));
        EXPECT_EQ(h.window.messageBoxes, c.messageBoxes);
        EXPECT_TRUE(AnyContains(h.diagnostics, "Another run holds")) << h.diagnostics.size();
        EXPECT_TRUE(h.http.urls.empty());
        // Not even the install that a killed run left is finished.
        EXPECT_EQ(test::TreeOf(h.host.root.path()), before);
        EXPECT_EQ(test::ReadBytes(fs::path(h.host.upgradeFolder()) / "GESTIONE.exe"), "old");
    }
}

// Something planted at the lock's name, which no run can hold: the run would go on unguarded,
// beside another such run, and leave a killed run's install unfinished. It stops as a run that
// finds the installation held, saying why.
TEST(RunGuardTest, ALockThatCannotBeHeldStopsTheRunAndTouchesNothing) {
    struct Plant {
        const char* name;
        std::function<void(const fs::path& lock, const fs::path& elsewhere)> make;
        const char* reason;
    };
    std::vector<Plant> plants{
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
         "it is a folder"},
    };
#ifndef _WIN32
    plants.push_back({"a link to a file",
                      [](const fs::path& lock, const fs::path& elsewhere) {
                          test::WriteBytes(elsewhere / "victim", "victim");
                          fs::create_symlink(elsewhere / "victim", lock);
                      },
                      "it is a link"});
    plants.push_back({"a link to nothing",
                      [](const fs::path& lock, const fs::path& elsewhere) {
                          fs::create_symlink(elsewhere / "none", lock);
                      },
                      "it is a link"});
    plants.push_back({"a link to a folder",
                      [](const fs::path& lock, const fs::path& elsewhere) {
                          fs::create_directory_symlink(elsewhere, lock);
                      },
                      "it is a link"});
    plants.push_back({"a FIFO",
                      [](const fs::path& lock, const fs::path&) {
                          ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0);
                      },
                      "not a regular file"});
#endif
    for (const Plant& plant : plants) {
        for (const bool automatic : {false, true}) {
            SCOPED_TRACE(std::string(plant.name) + (automatic ? ", unattended" : ", interactive"));
            RunHarness h;
            test::ScratchFolder elsewhere;
            const fs::path upgrade = h.host.upgradeFolder();
            plant.make(upgrade / kRunLockFileName, elsewhere.path());
            LeaveAKilledInstall(upgrade);
            fs::create_directories(h.host.currentDirectory + kStartupTempFolder);
            const std::vector<std::string> before = test::TreeOf(h.host.root.path());
            const std::vector<std::string> beforeElsewhere = test::TreeOf(elsewhere.path());

            const std::optional<int> ended = StartTheRun(h, automatic);

            EXPECT_EQ(ended, std::optional<int>(kExitRunInProgress));
            EXPECT_EQ(h.window.messageBoxes,
                      automatic ? std::vector<std::string>{}
                                : std::vector<std::string>{"Aggiornamento gi\xE0 in corso"});
            EXPECT_TRUE(AnyContains(h.diagnostics, std::string("Cannot hold the run lock ") +
                                                       h.host.upgradeFolder() + kRunLockFileName))
                << (h.diagnostics.empty() ? "" : h.diagnostics.back());
            EXPECT_TRUE(AnyContains(h.diagnostics, plant.reason));
            EXPECT_TRUE(h.http.urls.empty());
            EXPECT_EQ(test::TreeOf(h.host.root.path()), before);
            EXPECT_EQ(test::TreeOf(elsewhere.path()), beforeElsewhere);
            EXPECT_EQ(test::ReadBytes(upgrade / "GESTIONE.exe"), "old");
        }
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

// The start of the run finishes a killed run's install before the check can look at a local
// copy: unattended at the load, interactive at Avvia, under the lock either way. A window that
// stands open before Avvia leaves it as it is.
TEST(RunGuardTest, TheStartFinishesAnInstallAKilledRunLeftAndRecordsIt) {
    for (const bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "unattended" : "interactive");
        RunHarness h;
        const fs::path upgrade = h.host.upgradeFolder();
        const fs::path staging = upgrade / kStagingFolderName;
        LeaveAKilledInstall(upgrade);
        bool finishedBeforeTheList = false;
        h.http.handler = [&](const std::string&) {
            finishedBeforeTheList = test::ReadBytes(upgrade / "GESTIONE.exe") == "new";
            return HttpReply{};
        };
        if (!automatic) {
            h.Load();
            EXPECT_EQ(test::ReadBytes(upgrade / "GESTIONE.exe"), "old");
            EXPECT_TRUE(fs::exists(staging / "journal"));
            EXPECT_FALSE(AnyContains(h.diagnostics, "The install of GESTIONE.zip"));
        }

        EXPECT_EQ(StartTheRun(h, automatic), std::nullopt);
        EXPECT_FALSE(LockIsFree(h));
        EXPECT_EQ(test::ReadBytes(upgrade / "GESTIONE.exe"), "new");
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_TRUE(AnyContains(h.diagnostics, "The install of GESTIONE.zip"))
            << h.diagnostics.size();
        ExitStatusOf([&] { h.program.OnTimer1Tick(); });
        EXPECT_TRUE(finishedBeforeTheList);
    }
}

// The installation is held only while a run works on it: from Avvia until the run ends or goes
// back to idle. A window standing open before Avvia, after a stop, or at the end of a run
// waiting on its message keeps no other run off.
TEST(RunGuardTest, TheLockIsHeldFromAvviaUntilTheRunEndsOrStops) {
    enum class Press { Nothing, InterrompiBeforeTheCheck, InterrompiAfterContinua };
    struct Course {
        const char* name;
        bool automatic;
        bool listFails;
        std::vector<std::string> packages;  // the newer ones on offer
        std::vector<std::string> failingDownloads;
        std::vector<std::int32_t> unzipResults;
        Press press;
        // Whether another run could take the lock at each moment met, in order.
        std::vector<std::string> moments;
    };
    const std::string free = ": free";
    const std::string held = ": held";
    const Course courses[] = {
        {"nothing newer", false, false, {}, {}, {}, Press::Nothing,
         {"loaded: free", "Avvia: held", "message Non ci sono aggiornamenti da scaricare: free",
          "ended 0: free"}},
        {"the list request fails", false, true, {}, {}, {}, Press::Nothing,
         {"loaded: free", "Avvia: held", "checked: free", "stopped: free"}},
        {"Interrompi before the check", false, false, {"ALFA"}, {}, {},
         Press::InterrompiBeforeTheCheck, {"loaded: free", "Avvia: held", "checked: free",
                                           "stopped: free"}},
        {"installed", false, false, {"ALFA", "BETA"}, {}, {}, Press::Nothing,
         {"loaded: free", "Avvia: held", "checked: held", "download ALFA: held",
          "download BETA: held", "message Aggiornamento Terminato: free", "ended 0: free"}},
        {"the extraction fails", false, false, {"ALFA"}, {}, {kUnzipBadArchive}, Press::Nothing,
         {"loaded: free", "Avvia: held", "checked: held", "download ALFA: held",
          "message Aggiornamento NON terminato Ripetere: free", "stopped: free"}},
        {"the download fails", false, false, {"ALFA", "BETA"}, {"BETA"}, {}, Press::Nothing,
         {"loaded: free", "Avvia: held", "checked: held", "download ALFA: held",
          "download BETA: held", "stopped: free"}},
        {"Interrompi after Continua", false, false, {"ALFA"}, {}, {},
         Press::InterrompiAfterContinua,
         {"loaded: free", "Avvia: held", "checked: held", "stopped: free"}},
        {"unattended", true, false, {"ALFA"}, {}, {}, Press::Nothing,
         {"loaded: held", "checked: held", "download ALFA: held", "ended 0: free"}},
    };
    for (const Course& c : courses) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < c.packages.size(); ++i)
            lines.push_back(test::ListLine(c.packages[i], c.packages[i] + ".exe",
                                           "00" + std::to_string(i + 1), "26/10/2010", 100));
        h.ReplyList(lines);
        if (c.listFails) h.http.Fail(h.ListPrefix());
        h.transfer.failingParts = c.failingDownloads;
        h.extractor.results = {c.unzipResults.begin(), c.unzipResults.end()};

        std::vector<std::string> moments;
        const auto note = [&](const std::string& moment) {
            moments.push_back(moment + (LockIsFree(h) ? free : held));
        };
        h.window.onMessageBox = [&](const std::string& text) { note("message " + text); };
        h.transfer.during = [&](const std::string& url) {
            const std::string name = url.substr(url.rfind('/') + 1);
            note("download " + name.substr(0, name.size() - 4));
        };
        std::optional<int> ended;
        if (c.automatic) {
            const char* argv[] = {"1"};
            ended = ExitStatusOf([&] { h.program.OnLoad(1, argv); });
            note("loaded");
        } else {
            h.Load();
            note("loaded");
            h.program.OnCommand4Click();
            note("Avvia");
            if (c.press == Press::InterrompiBeforeTheCheck) h.program.OnCommand2Click();
        }
        if (!ended) {
            ended = ExitStatusOf([&] { h.program.OnTimer1Tick(); });
            if (!ended) note("checked");
        }
        if (!ended && h.window.enabled(CommandId::Command1)) {
            h.program.OnCommand1Click();
            if (c.press == Press::InterrompiAfterContinua) h.program.OnCommand2Click();
        }
        if (!ended && h.window.running(TimerId::Timer2)) ended = test::TickTimer2(h, 20);
        note(ended ? "ended " + std::to_string(*ended) : std::string("stopped"));

        EXPECT_EQ(moments, c.moments);
    }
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

        EXPECT_EQ(StartTheRun(h, false), std::nullopt);

        EXPECT_EQ(h.http.UrlsContaining("TIPO=S"), c.reports);
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_TRUE(h.window.messageBoxes.empty());
    }
}

}  // namespace
}  // namespace morvane
