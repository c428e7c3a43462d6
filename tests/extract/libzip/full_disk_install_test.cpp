// An install on a disk that runs out, of inodes or of space, at every step: whatever the undo
// needs is on the disk before the first move, so the package is either wholly installed or
// the folder is exactly as it was, at once and after the next start; and a move that fails
// on such a disk is undone all the same.

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "extract/install_journal.h"
#include "extract/install_recovery.h"
#include "extract/libzip/libzip_extractor.h"
#include "support/scoped_environment.h"
#include "zip_fixtures.h"

namespace morvane::test {
namespace {

// A tmpfs of its own mounted on a folder, taken away again at the end.
class SmallDisk {
public:
    SmallDisk(const fs::path& where, std::size_t bytes, std::size_t inodes) : m_where(where) {
        fs::create_directories(where);
        const std::string options =
            "size=" + std::to_string(bytes) + ",nr_inodes=" + std::to_string(inodes);
        if (mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0)
            m_mounted = true;
        else
            m_error = std::strerror(errno);
    }
    ~SmallDisk() {
        if (m_mounted) umount2(m_where.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }

private:
    fs::path m_where;
    bool m_mounted = false;
    std::string m_error;
};

class FullDiskInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Five files, two of them replacing old ones, two in folders that are not there yet.
        WriteZip(archive, {{"A.exe", "new A"},
                           {"Dati/b.dat", "new b"},
                           {"Nuova/c.dat", "new c"},
                           {"Nuova/Sub/e.dat", "new e"},
                           {"Dati/d.dat", "new d"}});
        SmallDisk probe(sandbox.path() / "probe", 1 << 20, 100);
        if (!probe.mounted())
            GTEST_SKIP() << "a tmpfs cannot be mounted here (" << probe.error()
                         << "); the test needs root";
    }

    // The old installation on the disk.
    void InstallOldVersion() {
        WriteBytes(upgrade() / "A.exe", "old A");
        WriteBytes(upgrade() / "Dati" / "b.dat", "old b");
    }

    fs::path upgrade() const { return sandbox.path() / "disk" / "Upgrade"; }

    // The extraction on a disk of this size, failing at the move named (none when empty),
    // with no free-space answer, so that the disk itself runs out wherever it does; then the
    // next start. Checks that the folder is wholly old or wholly new after each.
    void InstallOn(std::size_t bytes, std::size_t inodes, const std::string& failAt) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(inodes) + " inodes" +
                     (failAt.empty() ? std::string() : ", failing at " + failAt));
        SmallDisk disk(sandbox.path() / "disk", bytes, inodes);
        ASSERT_TRUE(disk.mounted()) << disk.error();
        InstallOldVersion();
        const Snapshot before = TakeSnapshot(upgrade());
        ScopedEnvironment fail("MORVANE_TEST_FAIL_AT",
                               failAt.empty() ? std::nullopt : std::optional<std::string>(failAt));
        LibzipExtractor extractor([](const fs::path&) { return std::optional<std::uintmax_t>(); });
        RecordingCallbacks callbacks;
        std::string error;

        const std::int32_t code = extractor.Extract(InstallOptions(archive, upgrade()), callbacks, error);

        if (code == kUnzipOk) {
            ++installed;
            ExpectAllNew();
        } else {
            // "Nothing of it was installed": so it is, now and after the next start.
            ++failed;
            EXPECT_EQ(TakeSnapshot(upgrade()), before) << error;
            const RecoveryOutcome next = RecoverInterruptedInstall(upgrade());
            EXPECT_TRUE(next.finished);
            EXPECT_EQ(TakeSnapshot(upgrade()), before) << error;
        }
    }

    void ExpectAllNew() {
        const Snapshot after = TakeSnapshot(upgrade());
        const std::pair<const char*, const char*> files[] = {{"A.exe", "new A"},
                                                             {"Dati/b.dat", "new b"},
                                                             {"Nuova/c.dat", "new c"},
                                                             {"Nuova/Sub/e.dat", "new e"},
                                                             {"Dati/d.dat", "new d"}};
        for (const auto& [name, content] : files) {
            const auto it = after.find(name);
            ASSERT_NE(it, after.end()) << name;
            EXPECT_EQ(it->second.content, content) << name;
        }
        EXPECT_EQ(after.count(kStagingFolderName), 0u);
    }

    ScratchFolder sandbox;
    fs::path archive = sandbox.path() / "PKG.zip";
    int installed = 0;
    int failed = 0;
};

// From a disk with no inode to spare to one with enough, and from no room to enough: every
// step that needs one (the staging folder, each staged file, the journals, each folder, each
// second name of a replaced file) meets the end of the disk in one of these.
TEST_F(FullDiskInstallTest, RunningOutAnywhereInstallsAllOrNothing) {
    for (std::size_t inodes = 6; inodes <= 40; ++inodes) InstallOn(1 << 20, inodes, "");
    for (std::size_t pages = 2; pages <= 16; ++pages) InstallOn(pages * 4096, 1000, "");
    EXPECT_GT(installed, 0);
    EXPECT_GT(failed, 0);
}

// A move that fails on a disk that has just enough for the install has nothing to spare for
// its undo: the undo needs nothing more.
TEST_F(FullDiskInstallTest, AMoveThatFailsOnAFullDiskIsUndone) {
    std::size_t least = 0;
    for (std::size_t inodes = 6; inodes <= 60 && least == 0; ++inodes) {
        SmallDisk disk(sandbox.path() / "disk", 1 << 20, inodes);
        ASSERT_TRUE(disk.mounted()) << disk.error();
        InstallOldVersion();
        std::string error;
        LibzipExtractor extractor([](const fs::path&) { return std::optional<std::uintmax_t>(); });
        RecordingCallbacks callbacks;
        if (extractor.Extract(InstallOptions(archive, upgrade()), callbacks, error) == kUnzipOk)
            least = inodes;
    }
    ASSERT_NE(least, 0u) << "the package never fitted";
    for (int move = 1; move <= 5; ++move) {
        const int before = failed;
        InstallOn(1 << 20, least, "place:" + std::to_string(move));
        EXPECT_EQ(failed, before + 1) << "the move did not fail";
    }
}

}  // namespace
}  // namespace morvane::test
#else
TEST(FullDiskInstallTest, OnLinuxOnly) {
    GTEST_SKIP() << "a small disk of its own is a tmpfs mounted for the test, on Linux only";
}
#endif
