// A disk that is missing, read-only or full where the program writes: the download folder, the
// upgrade folder and AutoUpdate.set. Each fault gives the outcome the run's rules give, partial
// files are removed and nothing of the installation changes.
//
// The tests run as root, whom permission bits do not stop, so read-only is made by the system:
// the folder bound read-only onto itself, or the file system's immutable flag (chattr +i); a
// full disk is a small tmpfs mounted over the folder, or, in a helper process, a file-size limit
// (RLIMIT_FSIZE with SIGXFSZ ignored, so a write past it fails as on a full disk). Where the
// machine allows neither mounting nor the flag, the test says so and is skipped.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reliability/reliability_support.h"
#include "service/curl/curl_range_fetcher.h"
#include "core/texts.h"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

constexpr std::size_t kBigEntry = 1024 * 1024;

Offer Package(std::size_t entryBytes = 2000) {
    Offer o{"GESTIONE", "Gestione.exe", "007"};
    o.archive = {{"Gestione.exe", "the new program"},
                 {"Bin/", ""},
                 {"Bin/stampa.dll", RandomBytes(entryBytes, 11)}};
    return o;
}

class DiskFaultTest : public ::testing::Test {
protected:
    // A run whose one package is newer than its local copy, or, with nothingNewer, older.
    void Prepare(const Offer& offer, bool nothingNewer = false) {
        m_run = std::make_unique<LiveRun>(std::vector<Offer>{offer});
        WriteLocalCopy(nothingNewer);
    }

    void WriteLocalCopy(bool nothingNewer) {
        const std::string upgrade = m_run->host.hostRoot + "/Upgrade";
        WriteBytes(upgrade + "/Uid.set", "\"ABCD1234\"\r\n");
        WriteBytes(upgrade + "/Gestione.exe", "the old program");
        SetLastChangeLocal(upgrade + "/Gestione.exe",
                           nothingNewer ? DateTime{{2030, 1, 1}, {}} : DateTime{{2020, 1, 1}, {}});
    }

    Tree Upgrade() const { return Contents(m_run->host.hostRoot + "/Upgrade"); }
    Tree Downloads() const { return Contents(m_run->host.workRoot + "/Temp"); }

    void ExpectFailedDownload() {
        EXPECT_TRUE(m_run->Logged(std::string(texts::kDownloadErrorPrefix) + "GESTIONE"));
        EXPECT_EQ(m_run->window.log.back(), texts::kInterrupted);
        EXPECT_EQ(m_run->window.rows[0].color, RowColor::InWork);
        EXPECT_TRUE(m_run->window.messageBoxes.empty());
        EXPECT_TRUE(m_run->Requests("TIPO=S").empty());
    }

    void ExpectFailedExtraction() {
        EXPECT_TRUE(m_run->Logged(std::string(texts::kExtractPrefix) + "GESTIONE" +
                                  texts::kExtractFailedSuffix));
        EXPECT_EQ(m_run->window.messageBoxes,
                  std::vector<std::string>{texts::kUpdateNotFinished});
        EXPECT_EQ(m_run->window.rows[0].color, RowColor::Failed);
        EXPECT_TRUE(m_run->Requests("TIPO=S").empty());
    }

    ShortTimeouts m_timeouts;
    std::unique_ptr<LiveRun> m_run;
};

TEST_F(DiskFaultTest, MissingDownloadFolderIsAFailedDownloadThatCreatesNothing) {
    Prepare(Package());
    fs::remove_all(m_run->host.workRoot + "/Temp");
    const Tree before = Upgrade();
    m_run->Load();
    ASSERT_FALSE(m_run->Check().has_value());

    EXPECT_FALSE(m_run->Install().has_value());

    ExpectFailedDownload();
    EXPECT_FALSE(fs::exists(m_run->host.workRoot + "/Temp"));
    EXPECT_EQ(Upgrade(), before);
}

// The upgrade folder read-only: bound read-only onto itself, or else made immutable.
struct ReadOnlyFolder {
    std::unique_ptr<ScopedMount> mount;
    std::unique_ptr<ScopedImmutable> immutable;
    std::string why;

    explicit ReadOnlyFolder(const fs::path& folder) {
        mount = ScopedMount::ReadOnly(folder, why);
        if (!mount) {
            std::string flagWhy;
            immutable = ScopedImmutable::Make(folder, flagWhy);
            why += "; " + flagWhy;
        }
    }
    bool made() const { return mount || immutable; }
};

TEST_F(DiskFaultTest, ReadOnlyUpgradeFolderIsAFailedExtractionThatChangesNothing) {
    Prepare(Package());
    m_run->Load();
    ASSERT_FALSE(m_run->Check().has_value());
    const Tree before = Upgrade();
    ReadOnlyFolder readOnly(m_run->host.hostRoot + "/Upgrade");
    if (!readOnly.made()) GTEST_SKIP() << "the upgrade folder cannot be made read-only: " << readOnly.why;

    EXPECT_FALSE(m_run->Install().has_value());

    ExpectFailedExtraction();
    EXPECT_EQ(Upgrade(), before);
}

// AutoUpdate.set that must not change, at the end of a run without updates and of one that
// installed a package: the run still ends normally, with its messages.
TEST_F(DiskFaultTest, ReadOnlyScheduleFileIsLeftAsItWasAndTheRunEndsNormally) {
    enum class How { HostsReadOnlyMark, ImmutableFlag, ReadOnlyFolder };
    struct Case {
        const char* what;
        How how;
        bool installs;
    };
    const std::vector<Case> cases = {
        {"marked read-only, nothing newer", How::HostsReadOnlyMark, false},
        {"immutable, nothing newer", How::ImmutableFlag, false},
        {"in a read-only upgrade folder, nothing newer", How::ReadOnlyFolder, false},
        {"marked read-only, after an install", How::HostsReadOnlyMark, true},
        {"immutable, after an install", How::ImmutableFlag, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare(Package(), !c.installs);
        const std::string schedule = m_run->AutoUpdateSet();
        WriteBytes(schedule, "01/02/2009,5\r\n");
        std::unique_ptr<ScopedImmutable> immutable;
        std::unique_ptr<ReadOnlyFolder> folder;
        std::string why;
        if (c.how == How::HostsReadOnlyMark) fs::permissions(schedule, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        if (c.how == How::ImmutableFlag) immutable = ScopedImmutable::Make(schedule, why);
        if (c.how == How::ReadOnlyFolder) {
            folder = std::make_unique<ReadOnlyFolder>(m_run->host.hostRoot + "/Upgrade");
            if (!folder->made()) why = folder->why;
        }
        if (c.how != How::HostsReadOnlyMark && !immutable && !(folder && folder->made())) {
            std::cout << "[  SKIPPED ] " << c.what << ": " << why << "\n";
            continue;
        }
        m_run->Load();

        std::optional<int> ended = m_run->Check();
        if (!ended) ended = m_run->Install();

        EXPECT_EQ(ended, std::optional<int>(kExitNormal));
        EXPECT_EQ(ReadTextFile(schedule), std::optional<std::string>("01/02/2009,5\r\n"));
        EXPECT_FALSE(fs::exists(schedule + ".tmp"));
        const std::vector<std::string> messages =
            c.installs ? std::vector<std::string>{texts::kUpdateFinished}
                       : std::vector<std::string>{texts::kNothingToDownload};
        EXPECT_EQ(m_run->window.messageBoxes, messages);
        if (c.installs) {
            EXPECT_EQ(ReadTextFile(m_run->host.hostRoot + "/Upgrade/Gestione.exe"),
                      std::optional<std::string>("the new program"));
        }
        folder.reset();
        immutable.reset();
        m_run.reset();
    }
}

TEST_F(DiskFaultTest, FullDiskDuringADownloadFailsItAndRemovesThePartialFile) {
    for (const bool endless : {false, true}) {
        SCOPED_TRACE(endless ? "an endless body" : "a package larger than the free space");
        Prepare(Package(kBigEntry));
        // Stored, so the archive is as large as its entry.
        WriteZip(m_run->serviceFolder.path() / "archive-0.zip", Package(kBigEntry).archive, false);
        if (endless) m_run->service->setFault("/MorvaneFtp/GESTIONE.zip", tools::Fault::EndlessBody());
        std::string why;
        auto full = ScopedMount::Tmpfs(m_run->host.workRoot + "/Temp", 256 * 1024, why);
        if (!full) GTEST_SKIP() << "no small disk to fill: " << why;
        const Tree before = Upgrade();
        m_run->Load();
        ASSERT_FALSE(m_run->Check().has_value());

        EXPECT_FALSE(m_run->Install().has_value());

        ExpectFailedDownload();
        EXPECT_EQ(Downloads(), Tree{});
        EXPECT_EQ(Upgrade(), before);
        full.reset();
        m_run.reset();
    }
}

// A new release rebuilt from the previous archive on a disk with room for only half of it: the
// rebuild fails as a full disk does, the previous archive is as it was and nothing of the rebuild
// is left.
TEST_F(DiskFaultTest, FullDiskDuringADifferentialDownloadFailsItAndKeepsThePreviousArchive) {
    Prepare(Package(kBigEntry));
    WriteZip(m_run->serviceFolder.path() / "archive-0.zip", Package(kBigEntry).archive, false);
    CurlRangeFetcher ranges;
    m_run->session->ranges = &ranges;
    std::string why;
    auto full = ScopedMount::Tmpfs(m_run->host.workRoot + "/Temp", 1536 * 1024, why);
    if (!full) GTEST_SKIP() << "no small disk to fill: " << why;
    Offer previous = Package(kBigEntry);
    previous.archive[0].data = "the old program";
    WriteZip(m_run->ArchivePath("GESTIONE"), previous.archive, false);
    const Tree downloads = Downloads();
    const Tree before = Upgrade();
    m_run->Load();
    ASSERT_FALSE(m_run->Check().has_value());

    EXPECT_FALSE(m_run->Install().has_value());

    ExpectFailedDownload();
    EXPECT_FALSE(m_run->Requests("Range: bytes=-16384").empty());
    ASSERT_FALSE(m_run->diagnostics.empty());
    EXPECT_NE(m_run->diagnostics.back().find("GESTIONE.zip.rebuild could not be written"),
              std::string::npos)
        << m_run->diagnostics.back();
    EXPECT_EQ(Downloads(), downloads);
    EXPECT_EQ(Upgrade(), before);
}

TEST_F(DiskFaultTest, FullDiskDuringAnExtractionFailsItAndChangesNothing) {
    Prepare(Package(kBigEntry));
    std::string why;
    auto full = ScopedMount::Tmpfs(m_run->host.hostRoot + "/Upgrade", 512 * 1024, why);
    if (!full) GTEST_SKIP() << "no small disk to fill: " << why;
    WriteLocalCopy(false);
    fs::create_directories(m_run->host.hostRoot + "/Upgrade/Bin");
    WriteBytes(m_run->host.hostRoot + "/Upgrade/Bin/stampa.dll", "the old library");
    m_run->Load();
    ASSERT_FALSE(m_run->Check().has_value());
    const Tree before = Upgrade();

    EXPECT_FALSE(m_run->Install().has_value());

    ExpectFailedExtraction();
    EXPECT_EQ(Upgrade(), before);
}

// The same faults where no disk can be mounted: a file-size limit on the helper process.
TEST_F(DiskFaultTest, FileSizeLimitDuringADownloadFailsItAndRemovesThePartialFile) {
    Prepare(Package(kBigEntry));
    WriteZip(m_run->serviceFolder.path() / "archive-0.zip", Package(kBigEntry).archive, false);
    const std::string file = m_run->ArchivePath("GESTIONE");
    const std::string url = m_run->service->downloadBaseUrl() + "GESTIONE.zip";

    EXPECT_EQ(RunDriver({"download", url, file, "--file-size-limit", "65536"}), std::optional<int>(1));
    EXPECT_EQ(Downloads(), Tree{});

    // Without the limit the same download succeeds: the limit is what failed it.
    EXPECT_EQ(RunDriver({"download", url, file}), std::optional<int>(0));
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(DiskFaultTest, FileSizeLimitDuringAnExtractionFailsItAndChangesNothing) {
    Prepare(Package(kBigEntry));
    const std::string archive = m_run->ArchivePath("Gestione");
    WriteZip(archive, Package(kBigEntry).archive, false);
    const std::string target = m_run->host.hostRoot + "/Upgrade/";
    fs::create_directories(target + "Bin");
    WriteBytes(target + "Bin/stampa.dll", "the old library");
    const Tree before = Upgrade();

    const std::optional<int> limited =
        RunDriver({"extract", archive, target, "--file-size-limit", "65536"});

    ASSERT_TRUE(limited.has_value());
    EXPECT_NE(*limited, kUnzipOk);
    EXPECT_GT(*limited, 0) << "the helper died instead of failing";
    EXPECT_EQ(Upgrade(), before);

    EXPECT_EQ(RunDriver({"extract", archive, target}), std::optional<int>(kUnzipOk));
    EXPECT_EQ(ReadTextFile(target + "Gestione.exe"), std::optional<std::string>("the new program"));
}

}  // namespace
}  // namespace morvane::test
