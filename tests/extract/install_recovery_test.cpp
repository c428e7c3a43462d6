#include "extract/install_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "extract/install_journal.h"
#include "support/scratch_folder.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using Direction = InstallJournal::Direction;

// The staging folders set aside in folder.
std::vector<fs::path> SetAside(const fs::path& folder) {
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".morvane-staging-damaged-", 0) == 0)
            aside.push_back(entry.path());
    return aside;
}

#ifndef _WIN32
// Every file below folder with its content, links with their targets.
std::map<std::string, std::string> ContentsOf(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        const std::string name = it->path().lexically_relative(folder).generic_string();
        if (it->is_symlink())
            contents[name] = "link to " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            contents[name] = test::ReadBytes(it->path());
        else
            contents[name] = "folder";
    }
    return contents;
}
#endif

// Gives a folder its last change: the standard library's call opens the path as a file on
// Windows, which a folder cannot be opened as; a handle with backup semantics serves there.
void SetFolderTime(const fs::path& folder, fs::file_time_type time) {
#ifdef _WIN32
    const HANDLE handle = CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << folder.string();
    // The time as its distance from now, laid on the system clock in ticks of 100 ns.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
        time.time_since_epoch() - fs::file_time_type::clock::now().time_since_epoch());
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::int64_t ticks =
        std::int64_t((std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime) +
        since.count() / 100;
    FILETIME written{DWORD(std::uint64_t(ticks)), DWORD(std::uint64_t(ticks) >> 32)};
    EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &written)) << GetLastError();
    CloseHandle(handle);
#else
    fs::last_write_time(folder, time);
#endif
}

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
    journal.reportCode = " 7\t%";
    journal.createdFolders = {"Report", "Report/Stampe"};
    journal.removals = {"PAY.exe"};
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
    EXPECT_EQ(read->reportCode, journal.reportCode);
    EXPECT_EQ(read->createdFolders, journal.createdFolders);
    EXPECT_EQ(read->removals, journal.removals);
}

// A journal that an earlier version wrote, of the first form, is still carried out.
TEST(InstallJournal, ReadsTheEarlierForm) {
    std::string error;
    const std::optional<InstallJournal> read = ParseJournal(
        "morvane install journal 1\nundo\npackage\tPKG.zip\nentry\t0\told-0\tA.exe\nend\t1\n",
        error);

    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->direction, Direction::Undo);
    ASSERT_EQ(read->entries.size(), 1u);
    EXPECT_EQ(read->entries[0].relativeName, "A.exe");
    EXPECT_EQ(read->reportCode, "");
}

// A journal that is cut short, damaged or forged is refused whole: no entry of it is used.
TEST(InstallJournal, RefusesAJournalThatIsNotWholeOrLeadsElsewhere) {
    const std::string head = "morvane install journal 2\nforward\npackage\tPKG.zip\ncode\t001\n";
    const std::string first = "morvane install journal 1\nforward\npackage\tPKG.zip\n";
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
        {"no code line", "morvane install journal 2\nforward\npackage\tPKG.zip\nend\t0\n"},
        {"a staged file named twice", head + "entry\t0\t-\tA.exe\nentry\t0\t-\tB.exe\nend\t2\n"},
        {"a place named twice", head + "entry\t0\t-\tA.exe\nentry\t1\t-\tA.exe\nend\t2\n"},
        {"a kept file of another entry", head + "entry\t0\told-1\tA.exe\nend\t1\n"},
        {"a folder climbing out", head + "folder\t..\nend\t1\n"},
        {"a removal climbing out", head + "remove\tDati/../../x.exe\nend\t1\n"},
        {"an absolute removal", head + "remove\t/etc/passwd\nend\t1\n"},
        {"a removal named twice", head + "remove\tA.exe\nremove\tA.exe\nend\t2\n"},
        {"an end that leaves out the folders", head + "folder\tDati\nentry\t0\t-\tA.exe\nend\t1\n"},
        {"a removal in the earlier form", first + "remove\tA.exe\nend\t1\n"},
        {"a code line in the earlier form", first + "code\t001\nend\t1\n"},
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

// Back, the folders the install created go with the files it added, and the record tells
// the files put back from those removed; a listed folder that holds something else stays.
TEST_F(RecoveryTest, AnUndoRemovesTheFoldersTheInstallCreated) {
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "every move made" : "no move made");
        fs::remove_all(upgrade);
        fs::create_directories(upgrade);
        const fs::path staging = upgrade / kStagingFolderName;
        ASSERT_EQ(CreateStagingFolder(upgrade), "");
        test::WriteBytes(upgrade / "PGM.exe", "old PGM");
        fs::create_hard_link(upgrade / "PGM.exe", staging / "old-0");
        fs::create_directories(upgrade / "Nuova" / "Sub");
        fs::create_directories(upgrade / "Altra");
        test::WriteBytes(upgrade / "Altra" / "host.txt", "the host's own");
        test::WriteBytes(StagedFilePath(staging, "0"), "new PGM");
        test::WriteBytes(StagedFilePath(staging, "1"), "new c");
        if (moved) {
            fs::rename(StagedFilePath(staging, "0"), upgrade / "PGM.exe");
            fs::rename(StagedFilePath(staging, "1"), upgrade / "Nuova" / "Sub" / "c.dat");
        }
        InstallJournal journal{Direction::Undo, "PKG.zip",
                               {{"0", "old-0", "PGM.exe"}, {"1", "", "Nuova/Sub/c.dat"}}};
        journal.createdFolders = {"Nuova", "Nuova/Sub", "Altra"};
        ASSERT_EQ(WriteJournal(staging, journal), "");

        const RecoveryOutcome outcome = RecoverInterruptedInstall(upgrade);

        ASSERT_TRUE(outcome.finished) << Joined(outcome.record);
        EXPECT_EQ(Read("PGM.exe"), "old PGM");
        EXPECT_FALSE(fs::exists(upgrade / "Nuova"));
        EXPECT_EQ(Read("Altra/host.txt"), "the host's own");
        EXPECT_FALSE(outcome.installedCode);
        ASSERT_EQ(outcome.record.size(), 1u);
        EXPECT_NE(outcome.record[0].find(moved ? "1 replaced files put back, 1 files it had added removed, 2 folders it had created removed, 0 were as before"
                                               : "1 replaced files put back, 0 files it had added removed, 2 folders it had created removed, 1 were as before"),
                  std::string::npos)
            << outcome.record[0];
    }
}

// Forward, the package's old program file goes as the install would have removed it: not
// when an entry put its new file there, never through a link, and never on the way back.
TEST_F(RecoveryTest, TheOldProgramFileGoesWithAFinishedInstall) {
    struct Case {
        const char* name;
        Direction direction;
        std::string removal;
        bool gone;
    };
    const Case cases[] = {
        {"finished", Direction::Forward, "OLD.exe", true},
        {"finished, the package supplies it", Direction::Forward, "B.dll", false},
        {"undone", Direction::Undo, "OLD.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(upgrade);
        fs::create_directories(upgrade);
        LeaveInstall(c.direction, 3);
        test::WriteBytes(upgrade / "OLD.exe", "old program");
        std::string text = test::ReadBytes(upgrade / kStagingFolderName / kJournalFileName);
        std::string error;
        std::optional<InstallJournal> journal = ParseJournal(text, error);
        ASSERT_TRUE(journal) << error;
        journal->removals = {c.removal};
        journal->reportCode = "001";
        ASSERT_EQ(WriteJournal(upgrade / kStagingFolderName, *journal), "");

        const RecoveryOutcome outcome = RecoverInterruptedInstall(upgrade);

        ASSERT_TRUE(outcome.finished) << Joined(outcome.record);
        const bool forward = c.direction == Direction::Forward;
        EXPECT_EQ(Read("OLD.exe"), c.removal == "OLD.exe" && forward ? "<none>" : "old program");
        EXPECT_EQ(Read("B.dll"), forward ? "new B" : "<none>");
        EXPECT_EQ(Joined(outcome.record).find("removed \"OLD.exe\"") != std::string::npos, c.gone)
            << Joined(outcome.record);
        EXPECT_EQ(outcome.installedCode, forward ? std::optional<std::string>("001") : std::nullopt);
    }
}

#ifndef _WIN32
TEST_F(RecoveryTest, TheOldProgramFileIsNeverRemovedThroughALink) {
    LeaveInstall(Direction::Forward, 0);
    fs::create_directory_symlink(outside, upgrade / "Link");
    std::string error;
    std::optional<InstallJournal> journal =
        ParseJournal(test::ReadBytes(upgrade / kStagingFolderName / kJournalFileName), error);
    ASSERT_TRUE(journal) << error;
    journal->removals = {"Link/secret.txt"};
    ASSERT_EQ(WriteJournal(upgrade / kStagingFolderName, *journal), "");

    const RecoveryOutcome outcome = RecoverInterruptedInstall(upgrade);

    EXPECT_TRUE(outcome.finished) << Joined(outcome.record);
    EXPECT_EQ(test::ReadBytes(outside / "secret.txt"), "outside");
}

// A staging folder is acted on only when it is a real folder this program made: its own
// user's, open to nobody else, its sub-folders real folders; a journal in one that is not,
// however sound, moves nothing, and nothing is read or moved through a link.
TEST_F(RecoveryTest, NeverActsOnAStagingFolderThatIsNotItsOwn) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path& staging)> spoil;  // false: cannot be made here
    };
    const Case cases[] = {
        {"a sub-folder that is a link to a folder outside",
         [&](const fs::path& staging) {
             fs::remove_all(staging / "5");
             test::WriteBytes(outside / "5", "a file from outside");
             fs::create_directory_symlink(outside, staging / "5");
             return true;
         }},
        {"open to others",
         [](const fs::path& staging) {
             fs::permissions(staging, fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
             return true;
         }},
        {"a sub-folder anybody may write",
         [](const fs::path& staging) {
             fs::permissions(staging / "5", fs::perms::all);
             return true;
         }},
        {"another user's",
         [](const fs::path& staging) {
             return geteuid() == 0 && chown(staging.c_str(), 4242, 4242) == 0;
         }},
        {"a sub-folder of another user's",
         [](const fs::path& staging) {
             return geteuid() == 0 && chown((staging / "5").c_str(), 4242, 4242) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(upgrade);
        fs::remove_all(outside);
        fs::create_directories(upgrade);
        test::WriteBytes(outside / "secret.txt", "outside");
        const fs::path staging = upgrade / kStagingFolderName;
        ASSERT_EQ(CreateStagingFolder(upgrade), "");
        test::WriteBytes(StagedFilePath(staging, "5"), "staged");
        ASSERT_EQ(WriteJournal(staging, {Direction::Forward, "PKG.zip", {{"5", "", "stolen.txt"}}}),
                  "");
        if (!c.spoil(staging)) {
            std::cout << "skipped \"" << c.name << "\": needs root\n";
            continue;
        }
        const auto outsideBefore = ContentsOf(outside);

        const RecoveryOutcome outcome = RecoverInterruptedInstall(upgrade);

        EXPECT_FALSE(fs::exists(fs::symlink_status(upgrade / "stolen.txt")));
        EXPECT_EQ(ContentsOf(outside), outsideBefore);
        EXPECT_NE(Joined(outcome.record).find("not acted on"), std::string::npos)
            << Joined(outcome.record);
        EXPECT_FALSE(outcome.installedCode);
        EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
        EXPECT_EQ(SetAside(upgrade).size(), 1u);
    }
}

// Links at the staging folder's own name or at its journal are never followed either.
TEST_F(RecoveryTest, NeverFollowsALinkAtTheStagingFolderOrItsJournal) {
    const fs::path elsewhere = outside / "stage";
    ASSERT_EQ(CreateStagingFolder(outside), "");
    test::WriteBytes(StagedFilePath(outside / kStagingFolderName, "5"), "from outside");
    ASSERT_EQ(WriteJournal(outside / kStagingFolderName,
                           {Direction::Forward, "PKG.zip", {{"5", "", "stolen.txt"}}}),
              "");
    for (const bool atJournal : {false, true}) {
        SCOPED_TRACE(atJournal ? "the journal" : "the staging folder");
        fs::remove_all(upgrade);
        fs::create_directories(upgrade);
        if (atJournal) {
            ASSERT_EQ(CreateStagingFolder(upgrade), "");
            test::WriteBytes(StagedFilePath(upgrade / kStagingFolderName, "5"), "staged");
            fs::create_symlink(outside / kStagingFolderName / kJournalFileName,
                               upgrade / kStagingFolderName / kJournalFileName);
        } else {
            fs::create_directory_symlink(outside / kStagingFolderName, upgrade / kStagingFolderName);
        }
        const auto outsideBefore = ContentsOf(outside);

        RecoverInterruptedInstall(upgrade);

        EXPECT_FALSE(fs::exists(fs::symlink_status(upgrade / "stolen.txt")));
        EXPECT_EQ(ContentsOf(outside), outsideBefore);
    }
}
#endif

// Of the staging folders set aside, the newest alone is kept: the one set aside now, or,
// when none is, the one changed last.
TEST_F(RecoveryTest, KeepsOnlyTheNewestStagingFolderSetAside) {
    for (const char* name : {"aaaa", "bbbb", "cccc"}) {
        test::WriteBytes(upgrade / (std::string(".morvane-staging-damaged-") + name) / "0", name);
    }
    const auto now = fs::file_time_type::clock::now();
    SetFolderTime(upgrade / ".morvane-staging-damaged-aaaa", now - std::chrono::hours(3));
    SetFolderTime(upgrade / ".morvane-staging-damaged-bbbb", now - std::chrono::hours(1));
    SetFolderTime(upgrade / ".morvane-staging-damaged-cccc", now - std::chrono::hours(2));

    RecoverInterruptedInstall(upgrade);

    EXPECT_EQ(SetAside(upgrade), (std::vector<fs::path>{upgrade / ".morvane-staging-damaged-bbbb"}));

    const fs::path staging = upgrade / kStagingFolderName;
    ASSERT_EQ(CreateStagingFolder(upgrade), "");
    test::WriteBytes(staging / kJournalFileName, "not a journal\n");

    const RecoveryOutcome outcome = RecoverInterruptedInstall(upgrade);

    const std::vector<fs::path> aside = SetAside(upgrade);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(aside[0].filename(), ".morvane-staging-damaged-bbbb");
    EXPECT_EQ(test::ReadBytes(aside[0] / kJournalFileName), "not a journal\n");
    EXPECT_NE(Joined(outcome.record).find("1 set aside before were removed"), std::string::npos)
        << Joined(outcome.record);
}

TEST_F(RecoveryTest, EmptiesTheFolderOfReplacedFilesAnEarlierRunCouldNotRemove) {
    test::WriteBytes(upgrade / kRemovedFolderName / "0123456789abcdef", "old program");

    RecoverInterruptedInstall(upgrade);

    EXPECT_FALSE(fs::exists(upgrade / kRemovedFolderName));
}

}  // namespace
}  // namespace morvane
