#include "run/package_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/texts.h"
#include "support/run_harness.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ExitStatusOf;
using test::AnyContains;
using test::RunHarness;


fs::path LockOf(const RunHarness& h, const std::string& code) {
    return fs::path(h.host.downloadFolder()) / (code + kPackageLockSuffix);
}

// Whether another run could take the package's files at this moment.
bool FilesAreFree(const RunHarness& h, const std::string& code) {
    FileLock probe;
    std::string why;
    return probe.TakeFile(LockOf(h, code), why) == FileLock::Outcome::Held;
}

// Another run that shares the download folder works on the same package: this one waits, its
// window handling events, and downloads once the other lets go, never beside it.
TEST(PackageLockTest, ARunWaitsForTheOtherRunsDownloadOfThePackageAndThenInstalls) {
    RunHarness h;
    h.Load({});
    FileLock other;
    std::string why;
    ASSERT_EQ(other.TakeFile(LockOf(h, "ALFA"), why), FileLock::Outcome::Held) << why;
    int keptResponsive = 0;
    h.window.onKeepResponsive = [&] { ++keptResponsive; };
    h.session.pause = [&](std::chrono::milliseconds d) {
        h.pauses.push_back(d);
        // The other run's download is over after the third wait.
        if (h.pauses.size() == 3) other.Release();
    };
    bool heldDuringTheDownload = false;
    h.transfer.during = [&](const std::string&) {
        heldDuringTheDownload = h.pauses.size() == 3 && !FilesAreFree(h, "ALFA");
    };
    bool heldDuringTheExtraction = false;
    h.extractor.during = [&](const UnzipOptions&) {
        heldDuringTheExtraction = !FilesAreFree(h, "ALFA");
    };
    h.PrepareInstall({"ALFA"}, {0});

    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

    EXPECT_EQ(h.pauses, std::vector<std::chrono::milliseconds>(3, kPackageLockPoll));
    EXPECT_GE(keptResponsive, 3);
    EXPECT_TRUE(heldDuringTheDownload);
    EXPECT_TRUE(heldDuringTheExtraction);
    EXPECT_EQ(h.transfer.calls.size(), 1u);
    EXPECT_EQ(h.window.rows[0].color, RowColor::Installed);
    EXPECT_TRUE(AnyContains(h.diagnostics, "Waiting for the download of ALFA"));
    EXPECT_TRUE(AnyContains(h.diagnostics, "let go of"));
    // Let go of with the extraction; the file stays.
    EXPECT_TRUE(FilesAreFree(h, "ALFA"));
    EXPECT_TRUE(fs::is_regular_file(LockOf(h, "ALFA")));
}

// Only the same package waits: another package's download goes on beside the other run's.
TEST(PackageLockTest, AnotherPackagesHoldIsNoWait) {
    RunHarness h;
    h.Load({});
    FileLock other;
    std::string why;
    ASSERT_EQ(other.TakeFile(LockOf(h, "BETA"), why), FileLock::Outcome::Held) << why;
    h.PrepareInstall({"ALFA"}, {0});

    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

    EXPECT_TRUE(h.pauses.empty());
    EXPECT_EQ(h.window.rows[0].color, RowColor::Installed);
}

// A package's files that cannot be had: the download fails as a cut one would, before anything
// of the package is deleted or fetched, and the record says why. Unattended the run ends with
// its status for a failed download.
TEST(PackageLockTest, FilesThatCannotBeHadFailTheDownload) {
    struct Case {
        const char* name;
        bool otherNeverLetsGo;
        bool folderAtTheName;
        const char* reason;
        std::chrono::milliseconds waited;
    };
    const Case cases[] = {
        {"another run holds them past the wait", true, false, "for 30 minutes", kPackageLockWait},
        {"a folder stands at the lock's name", false, true, "cannot hold",
         std::chrono::milliseconds{0}},
    };
    for (const Case& c : cases) {
        for (const bool automatic : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (automatic ? ", unattended" : ", interactive"));
            RunHarness h;
            h.Load({});
            if (automatic) h.session.v.AutoMode = "1";
            FileLock other;
            std::string why;
            if (c.otherNeverLetsGo) {
                ASSERT_EQ(other.TakeFile(LockOf(h, "ALFA"), why), FileLock::Outcome::Held) << why;
            }
            if (c.folderAtTheName) fs::create_directory(LockOf(h, "ALFA"));
            const fs::path archive = fs::path(h.host.downloadFolder()) / "ALFA.zip";
            test::WriteBytes(archive, "the other run's archive");
            h.PrepareInstall({"ALFA"}, {0});

            const std::optional<int> ended = ExitStatusOf([&] { h.program.OnTimer2Tick(); });

            EXPECT_EQ(ended, automatic ? std::optional<int>(kExitServiceFailed) : std::nullopt);
            // The harness counts the slices of one wait as one pause.
            std::chrono::milliseconds waited{0};
            for (const auto pause : h.pauses) waited += pause;
            EXPECT_EQ(waited, c.waited);
            EXPECT_TRUE(h.transfer.calls.empty());
            EXPECT_TRUE(h.extractor.calls.empty());
            EXPECT_EQ(test::ReadBytes(archive), "the other run's archive");
            EXPECT_EQ(h.window.rows[0].color, RowColor::InWork);
            EXPECT_TRUE(AnyContains(h.window.log, "Errore durante il download di ALFA"));
            EXPECT_TRUE(AnyContains(h.diagnostics, c.reason))
                << (h.diagnostics.empty() ? "" : h.diagnostics.back());
        }
    }
}

// A failed extraction's message may stand open: the package's files are let go of before it.
TEST(PackageLockTest, TheFilesAreLetGoOfBeforeTheMessageOfAFailedExtraction) {
    RunHarness h;
    h.Load({});
    h.extractor.results = {kUnzipBadArchive};
    std::vector<bool> freeAtTheMessage;
    h.window.onMessageBox = [&](const std::string&) {
        freeAtTheMessage.push_back(FilesAreFree(h, "ALFA"));
    };
    h.PrepareInstall({"ALFA"}, {0});

    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

    EXPECT_EQ(freeAtTheMessage, std::vector<bool>{true});
}

}  // namespace
}  // namespace morvane
