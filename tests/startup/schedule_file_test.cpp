#include "startup/schedule_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "core/paths.h"
#include "support/scratch_folder.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

constexpr CalendarDate kToday{2010, 10, 26};

// Names of everything in a folder, so a test sees a stray temporary file.
std::vector<std::string> FolderContents(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ScheduleLine, IsDateCommaSecondFieldCrLf) {
    EXPECT_EQ(ScheduleLine(kToday, "1"), "26/10/2010,1\r\n");
    EXPECT_EQ(ScheduleLine(CalendarDate{2009, 2, 1}, "5"), "01/02/2009,5\r\n");
    EXPECT_EQ(ScheduleLine(CalendarDate{2011, 12, 31}, ""), "31/12/2011,\r\n");
}

struct ScheduleCase {
    const char* name;
    std::optional<std::string> before;  // none: no AutoUpdate.set
    std::string after;
};

TEST(UpdateSchedule, WritesTodayAndCarriesTheSecondField) {
    const ScheduleCase cases[] = {
        {"missing file", std::nullopt, "26/10/2010,1\r\n"},
        {"second field 1", "01/02/2009,1\r\n", "26/10/2010,1\r\n"},
        {"second field 5 is not counted up", "01/02/2009,5\r\n", "26/10/2010,5\r\n"},
        {"empty file", "", "26/10/2010,\r\n"},
        {"only a date", "01/02/2009\r\n", "26/10/2010,\r\n"},
        {"only a date, no line end", "01/02/2009", "26/10/2010,\r\n"},
        {"LF line end", "01/02/2009,7\n", "26/10/2010,7\r\n"},
        {"quoted second field", "\"01/02/2009\",\"7\"\r\n", "26/10/2010,7\r\n"},
        {"text second field kept", "01/02/2009,abc\r\n", "26/10/2010,abc\r\n"},
        {"later fields dropped", "01/02/2009,5,9\r\n", "26/10/2010,5\r\n"},
    };
    for (const auto& c : cases) {
        test::ScratchFolder host;
        const fs::path upgrade = host.text() + kUpgradeFolder;
        fs::create_directories(upgrade);
        const fs::path file = host.text() + kAutoUpdateSetPath;
        if (c.before) test::WriteBytes(file, *c.before);

        UpdateSchedule(host.text(), kToday);

        EXPECT_EQ(test::ReadBytes(file), c.after) << c.name;
        EXPECT_EQ(FolderContents(upgrade), std::vector<std::string>{"AutoUpdate.set"}) << c.name;
    }
}

TEST(UpdateSchedule, LeavesEverythingAsItWasWhenTheFolderIsMissing) {
    test::ScratchFolder scratch;
    const std::string hostRoot = (scratch.path() / "host").string();

    UpdateSchedule(hostRoot, kToday);  // no host root at all
    EXPECT_TRUE(FolderContents(scratch.path()).empty());

    fs::create_directories(hostRoot);
    UpdateSchedule(hostRoot, kToday);  // a host root without its upgrade folder
    EXPECT_TRUE(FolderContents(hostRoot).empty());
}

TEST(UpdateSchedule, LeavesAFileStandingForTheUpgradeFolderUntouched) {
    test::ScratchFolder host;
    const fs::path notAFolder = host.text() + MORVANE_SEP "Upgrade";
    test::WriteBytes(notAFolder, "not a folder");

    UpdateSchedule(host.text(), kToday);

    EXPECT_EQ(test::ReadBytes(notAFolder), "not a folder");
    EXPECT_EQ(FolderContents(host.path()), std::vector<std::string>{"Upgrade"});
}

TEST(UpdateSchedule, LeavesAFolderStandingForTheFileUntouched) {
    test::ScratchFolder host;
    const fs::path upgrade = host.text() + kUpgradeFolder;
    const fs::path file = host.text() + kAutoUpdateSetPath;
    fs::create_directories(file);
    test::WriteBytes(file / "inside", "kept");

    UpdateSchedule(host.text(), kToday);

    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(test::ReadBytes(file / "inside"), "kept");
    EXPECT_EQ(FolderContents(upgrade), std::vector<std::string>{"AutoUpdate.set"});
}

TEST(UpdateSchedule, LeavesAReadOnlyFileUntouched) {
    test::ScratchFolder host;
    const fs::path upgrade = host.text() + kUpgradeFolder;
    const fs::path file = host.text() + kAutoUpdateSetPath;
    test::WriteBytes(file, "01/02/2009,5\r\n");
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    UpdateSchedule(host.text(), kToday);

    EXPECT_EQ(test::ReadBytes(file), "01/02/2009,5\r\n");
    EXPECT_EQ(FolderContents(upgrade), std::vector<std::string>{"AutoUpdate.set"});
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
}

TEST(UpdateSchedule, ReplacesAStaleTemporaryFileAndLeavesNoneBehind) {
    test::ScratchFolder host;
    const fs::path upgrade = host.text() + kUpgradeFolder;
    const fs::path file = host.text() + kAutoUpdateSetPath;
    test::WriteBytes(file, "01/02/2009,5\r\n");
    test::WriteBytes(host.text() + kAutoUpdateSetPath + ".tmp", "left by an earlier run");

    UpdateSchedule(host.text(), kToday);

    EXPECT_EQ(test::ReadBytes(file), "26/10/2010,5\r\n");
    EXPECT_EQ(FolderContents(upgrade), std::vector<std::string>{"AutoUpdate.set"});
}

#ifndef _WIN32
// A link planted where a temporary file of the schedule update could be, pointing at a file
// outside the installation: that file is never written, and the link itself is taken away
// only where it sits under one of the update's own temporary names.
TEST(UpdateSchedule, NeverWritesThroughALinkPlantedAtATemporaryName) {
    struct Case {
        const char* name;
        std::string linkName;
        bool removed;
    };
    const Case cases[] = {
        {"the fixed name of older versions", "AutoUpdate.set.tmp", true},
        {"a name of this version's form", "AutoUpdate.set.0123456789abcdef.tmp", true},
        {"a name of another form", "AutoUpdate.set.new", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchFolder host;
        test::ScratchFolder elsewhere;
        const fs::path upgrade = host.text() + kUpgradeFolder;
        const fs::path file = host.text() + kAutoUpdateSetPath;
        const fs::path victim = elsewhere.path() / "victim.txt";
        test::WriteBytes(file, "01/02/2009,5\r\n");
        test::WriteBytes(victim, "not the schedule's");
        fs::create_symlink(victim, upgrade / c.linkName);

        UpdateSchedule(host.text(), kToday);

        EXPECT_EQ(test::ReadBytes(victim), "not the schedule's");
        EXPECT_EQ(test::ReadBytes(file), "26/10/2010,5\r\n");
        EXPECT_FALSE(fs::is_symlink(file));
        std::vector<std::string> expected{"AutoUpdate.set"};
        if (!c.removed) expected.push_back(c.linkName);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderContents(upgrade), expected);
    }
}
#endif

}  // namespace
}  // namespace morvane
