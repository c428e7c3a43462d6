#include "extract/install_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "extract/install_journal.h"
#include "support/scratch_folder.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using Direction = InstallJournal::Direction;

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

TEST(InstallJournal, ReadsBackWhatItWrote) {
    InstallJournal journal;
    journal.direction = Direction::Undo;
    journal.package = "PAY 100%.zip";
    journal.entries = {{"0", "old-0", "PGM.exe"},
                       {"17", "", "Report/Stampe/fattura \xC3\xA8.rpt"},
                       {"3", "", "odd name 100%41"}};
    std::string error;

    const std::optional<InstallJournal> read = ParseJournal(JournalText(journal), error);

    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->direction, Direction::Undo);
    EXPECT_EQ(read->package, journal.package);
    ASSERT_EQ(read->entries.size(), journal.entries.size());
    for (std::size_t i = 0; i < journal.entries.size(); ++i) {
        EXPECT_EQ(read->entries[i].staged, journal.entries[i].staged);
        EXPECT_EQ(read->entries[i].backup, journal.entries[i].backup);
        EXPECT_EQ(read->entries[i].relativeName, journal.entries[i].relativeName);
    }
}

// A journal that is cut short, damaged or forged is refused whole: no entry of it is used.
TEST(InstallJournal, RefusesAJournalThatIsNotWholeOrLeadsElsewhere) {
    const std::string head = "morvane install journal 1\nforward\npackage\tPKG.zip\n";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"cut inside its last line", head + "entry\t0\t-\tA.exe\nend\t1"},
        {"cut before its end line", head + "entry\t0\t-\tA.exe\n"},
        {"an end that counts otherwise", head + "entry\t0\t-\tA.exe\nend\t2\n"},
        {"another program's header", "some journal 1\nforward\npackage\tPKG.zip\nend\t0\n"},
        {"no direction", "morvane install journal 1\nsideways\npackage\tPKG.zip\nend\t0\n"},
        {"an absolute name", head + "entry\t0\t-\t/etc/passwd\nend\t1\n"},
        {"a name climbing out", head + "entry\t0\t-\tReport/../../outside.txt\nend\t1\n"},
        {"a name of dots", head + "entry\t0\t-\t..\nend\t1\n"},
        {"a backslash", head + "entry\t0\t-\t..\\outside.txt\nend\t1\n"},
        {"a drive", head + "entry\t0\t-\tC:outside.txt\nend\t1\n"},
        {"an empty folder name", head + "entry\t0\t-\tReport//a.rpt\nend\t1\n"},
        {"an escaped slash climbing out", head + "entry\t0\t-\t..%2Fx\nend\t1\n"},
        {"an escaped line end", head + "entry\t0\t-\ta%0Ab\nend\t1\n"},
        {"a staged name that is a path", head + "entry\t../0\t-\tA.exe\nend\t1\n"},
        {"a backup name of another form", head + "entry\t0\t../old-0\tA.exe\nend\t1\n"},
        {"a bad escape", head + "entry\t0\t-\tA%4\nend\t1\n"},
        {"a missing field", head + "entry\t0\tA.exe\nend\t1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(ParseJournal(c.text, error));
        EXPECT_NE(error, "");
    }
}

// An upgrade folder as a killed install leaves it: PGM.exe and Dati/a.dat replaced, B.dll
// added, the staging folder with what was not moved yet.
class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(upgrade);
        test::WriteBytes(outside / "secret.txt", "outside");
    }

    // The staging folder and journal of an install whose first `moved` moves were made.
    void LeaveInstall(Direction direction, std::size_t moved) {
        const fs::path staging = upgrade / kStagingFolderName;
        ASSERT_EQ(CreateStagingFolder(upgrade), "");
        const std::vector<JournalEntry> entries{
            {"0", "old-0", "PGM.exe"}, {"1", "old-1", "Dati/a.dat"}, {"2", "", "B.dll"}};
        const std::vector<std::string> olds{"old PGM", "old a", ""};
        const std::vector<std::string> news{"new PGM", "new a", "new B"};
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const fs::path destination = upgrade / entries[i].relativeName;
            if (!entries[i].backup.empty()) {
                test::WriteBytes(destination, olds[i]);
                fs::create_hard_link(destination, staging / entries[i].backup);
            }
            // A move made is the staged file renamed over its destination.
            test::WriteBytes(StagedFilePath(staging, entries[i].staged), news[i]);
            if (i < moved) fs::rename(StagedFilePath(staging, entries[i].staged), destination);
        }
        InstallJournal journal{direction, "PKG.zip", entries};
        ASSERT_EQ(WriteJournal(staging, journal), "");
    }

    std::string Read(const std::string& name) const {
        return fs::exists(upgrade / name) ? test::ReadBytes(upgrade / name) : "<none>";
    }

    test::ScratchFolder sandbox;
    fs::path upgrade = sandbox.path() / "Upgrade";
    fs::path outside = sandbox.path() / "outside";
};

TEST_F(RecoveryTest, FinishesOrUndoesAnInstallWhereverItWasKilled) {
    struct Case {
        Direction direction;
        std::size_t moved;
        std::vector<std::string> expected;  // PGM.exe, Dati/a.dat, B.dll
    };
    const std::vector<std::string> allNew{"new PGM", "new a", "new B"};
    const std::vector<std::string> allOld{"old PGM", "old a", "<none>"};
    const Case cases[] = {
        {Direction::Forward, 0, allNew}, {Direction::Forward, 1, allNew},
        {Direction::Forward, 3, allNew}, {Direction::Undo, 0, allOld},
        {Direction::Undo, 2, allOld},    {Direction::Undo, 3, allOld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.direction == Direction::Forward ? "forward" : "undo") +
                     ", moves made: " + std::to_string(c.moved));
        fs::remove_all(upgrade);
        fs::create_directories(upgrade);
        LeaveInstall(c.direction, c.moved);

        const RecoveryOutcome outcome = RecoverInterruptedInstall(upgrade);

        EXPECT_TRUE(outcome.finished) << Joined(outcome.record);
        ASSERT_EQ(outcome.record.size(), 1u);
        EXPECT_NE(outcome.record[0].find("PKG.zip"), std::string::npos) << outcome.record[0];
        EXPECT_EQ((std::vector<std::string>{Read("PGM.exe"), Read("Dati/a.dat"), Read("B.dll")}),
                  c.expected);
        EXPECT_FALSE(fs::exists(fs::symlink_status(upgrade / kStagingFolderName)));
        // Safe to run again: there is nothing left to do.
        EXPECT_TRUE(RecoverInterruptedInstall(upgrade).record.empty());
    }
}

// A file that turned up where a new one goes after the journal was written was kept for the
// undo under that entry's name all the same: the undo puts it back rather than removing it.
TEST_F(RecoveryTest, AnUndoPutsBackAFileThatTurnedUpAfterTheJournal) {
    const fs::path staging = upgrade / kStagingFolderName;
    ASSERT_EQ(CreateStagingFolder(upgrade), "");
    test::WriteBytes(staging / "old-2", "turned up meanwhile");
    test::WriteBytes(upgrade / "B.dll", "new B");
    ASSERT_EQ(WriteJournal(staging, {Direction::Undo, "PKG.zip", {{"2", "", "B.dll"}}}), "");

    const RecoveryOutcome outcome = RecoverInterruptedInstall(upgrade);

    EXPECT_TRUE(outcome.finished) << Joined(outcome.record);
    EXPECT_EQ(Read("B.dll"), "turned up meanwhile");
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(RecoveryTest, AStagingFolderWithoutAJournalIsOnlyRemoved) {
    test::WriteBytes(upgrade / "PGM.exe", "old PGM");
    ASSERT_EQ(CreateStagingFolder(upgrade), "");
    test::WriteBytes(StagedFilePath(upgrade / kStagingFolderName, "0"), "new PGM");

    const RecoveryOutcome outcome = RecoverInterruptedInstall(upgrade);

    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.record.size(), 1u);
    EXPECT_EQ(Read("PGM.exe"), "old PGM");
    EXPECT_FALSE(fs::exists(upgrade / kStagingFolderName));
}

TEST_F(RecoveryTest, NothingToDoLeavesNoRecord) {
    test::WriteBytes(upgrade / "PGM.exe", "old PGM");
    EXPECT_TRUE(RecoverInterruptedInstall(upgrade).record.empty());
    EXPECT_EQ(Read("PGM.exe"), "old PGM");
}

#ifndef _WIN32
// A journal whose names are sound but lead through a link planted in the upgrade folder: the
// staged file never leaves the folder, and the journal stays for an operator to look at.
TEST_F(RecoveryTest, NeverFollowsALinkOutOfTheUpgradeFolder) {
    const fs::path staging = upgrade / kStagingFolderName;
    ASSERT_EQ(CreateStagingFolder(upgrade), "");
    fs::create_directory_symlink(outside, upgrade / "Report");
    test::WriteBytes(StagedFilePath(staging, "0"), "planted");
    ASSERT_EQ(WriteJournal(staging, {Direction::Forward, "PKG.zip", {{"0", "", "Report/secret.txt"}}}),
              "");

    const RecoveryOutcome outcome = RecoverInterruptedInstall(upgrade);

    EXPECT_FALSE(outcome.finished);
    EXPECT_NE(Joined(outcome.record).find("is not a folder"), std::string::npos)
        << Joined(outcome.record);
    EXPECT_EQ(test::ReadBytes(outside / "secret.txt"), "outside");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(staging / kJournalFileName));
}
#endif

// A journal that cannot be trusted moves nothing; its folder is set aside whole, so nothing
// it holds is lost and the next install has a staging folder of its own.
TEST_F(RecoveryTest, ADamagedJournalIsSetAsideUntouched) {
    const fs::path staging = upgrade / kStagingFolderName;
    ASSERT_EQ(CreateStagingFolder(upgrade), "");
    test::WriteBytes(upgrade / "PGM.exe", "old PGM");
    test::WriteBytes(StagedFilePath(staging, "0"), "new PGM");
    test::WriteBytes(staging / kJournalFileName, "morvane install journal 1\nforward\npackage\tP\n");

    const RecoveryOutcome outcome = RecoverInterruptedInstall(upgrade);

    EXPECT_TRUE(outcome.finished);
    ASSERT_EQ(outcome.record.size(), 1u);
    EXPECT_NE(outcome.record[0].find("not acted on"), std::string::npos) << outcome.record[0];
    EXPECT_EQ(Read("PGM.exe"), "old PGM");
    EXPECT_FALSE(fs::exists(staging));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(upgrade))
        if (entry.path().filename().string().rfind(".morvane-staging-damaged-", 0) == 0)
            aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::ReadBytes(StagedFilePath(aside[0], "0")), "new PGM");
}

TEST_F(RecoveryTest, EmptiesTheFolderOfReplacedFilesAnEarlierRunCouldNotRemove) {
    test::WriteBytes(upgrade / kRemovedFolderName / "0123456789abcdef", "old program");

    RecoverInterruptedInstall(upgrade);

    EXPECT_FALSE(fs::exists(upgrade / kRemovedFolderName));
}

}  // namespace
}  // namespace morvane
