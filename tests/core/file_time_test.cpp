#include "core/file_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/scoped_environment.h"
#include "support/scratch_folder.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const DateTime kNoLocalCopy{kNoLocalCopyDate, TimeOfDay{}};

// Gives a file the last-change time of a local date and time, plus a fraction of a second.
void SetLastChange(const fs::path& file, const DateTime& local,
                   milliseconds fraction = milliseconds{0}) {
    const auto moment = MomentFromLocal(local);
    ASSERT_TRUE(moment.has_value());
    const sys_time<milliseconds> sys{seconds{*moment} + fraction};
    fs::last_write_time(file, file_clock::from_sys(sys));
}

TEST(LastChangeLocal, ReadsTheLocalTimeOfTheLastChangeToTheSecond) {
    test::ScratchFolder folder;
    const fs::path file = folder.path() / "gestione.exe";
    test::WriteBytes(file, "program");
    const struct {
        DateTime local;
        int fractionMs;
    } cases[] = {
        {{{2010, 10, 26}, {9, 0, 0}}, 0},
        {{{2010, 10, 26}, {9, 0, 0}}, 999},  // the fraction is dropped, never rounded up
        {{{2010, 7, 15}, {14, 30, 5}}, 250},
        {{{2010, 1, 15}, {23, 59, 59}}, 500},
        {{{2012, 2, 29}, {0, 0, 1}}, 0},
        {{{2001, 1, 1}, {0, 0, 0}}, 0},
        {{{1999, 12, 31}, {12, 0, 0}}, 0},
        {{{2038, 6, 1}, {8, 0, 0}}, 0},
    };
    for (const auto& c : cases) {
        SetLastChange(file, c.local, milliseconds{c.fractionMs});
        EXPECT_EQ(LastChangeLocal(file.string()), c.local)
            << FormatShortDate(c.local.date) << " +" << c.fractionMs << "ms";
    }
}

TEST(LastChangeLocal, ConvertsFromTheFileClockInTheMachinesTimeZone) {
    test::ScopedTimeZone zone("MRV-3");  // three hours east of UTC, no summer time
    test::ScratchFolder folder;
    const fs::path file = folder.path() / "gestione.exe";
    test::WriteBytes(file, "program");
    const struct {
        sys_seconds utc;
        DateTime local;
    } cases[] = {
        {sys_days{2010y / 10 / 26} + 6h + 30min, {{2010, 10, 26}, {9, 30, 0}}},
        {sys_days{2010y / 10 / 26} + 22h + 15min + 10s, {{2010, 10, 27}, {1, 15, 10}}},
        {sys_days{2000y / 12 / 31} + 21h, {{2001, 1, 1}, {0, 0, 0}}},
    };
    for (const auto& c : cases) {
        fs::last_write_time(file, file_clock::from_sys(c.utc));
        EXPECT_EQ(LastChangeLocal(file.string()), c.local) << FormatShortDate(c.local.date);
    }
}

TEST(LastChangeLocal, FollowsSummerTime) {
#ifdef _WIN32
    GTEST_SKIP() << "The Windows C library takes no summer-time rule from TZ (it follows the "
                    "system's time zone), so a zone with summer time cannot be set by the test";
#endif
    test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");  // Central Europe, as in Italy
    test::ScratchFolder folder;
    const fs::path file = folder.path() / "gestione.exe";
    test::WriteBytes(file, "program");
    const struct {
        sys_seconds utc;
        DateTime local;
    } cases[] = {
        {sys_days{2010y / 7 / 15} + 10h, {{2010, 7, 15}, {12, 0, 0}}},
        {sys_days{2010y / 1 / 15} + 10h, {{2010, 1, 15}, {11, 0, 0}}},
        {sys_days{2010y / 7 / 15} + 22h + 30min, {{2010, 7, 16}, {0, 30, 0}}},
    };
    for (const auto& c : cases) {
        fs::last_write_time(file, file_clock::from_sys(c.utc));
        EXPECT_EQ(LastChangeLocal(file.string()), c.local) << FormatShortDate(c.local.date);
        // And back: a local copy given a summer time keeps it.
        SetLastChange(file, c.local);
        EXPECT_EQ(LastChangeLocal(file.string()), c.local) << FormatShortDate(c.local.date);
    }
}

TEST(LastChangeLocal, IsEmptyForAnythingButARegularFile) {
    test::ScratchFolder folder;
    std::filesystem::create_directories(folder.path() / "Bin");
    test::WriteBytes(folder.path() / "Bin" / "present.dll", "x");
    const std::string root = folder.path().string();
    const struct {
        std::string path;
        bool regularFile;
    } cases[] = {
        {root + "/missing.exe", false},
        {root + "/no/such/folder", false},
        {root + "/", false},
        {root + "/Bin", false},
        {root + "/Bin/", false},
        {root + "/Bin/present.dll", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LastChangeLocal(c.path).has_value(), c.regularFile) << c.path;
}

TEST(IsNewerThan, ComparesDateFirstThenTime) {
    const struct {
        const char* name;
        DateTime package;
        DateTime local;
        bool newer;
    } cases[] = {
        {"same date, local earlier in the day",
         {{2010, 10, 26}, {10, 15, 0}},
         {{2010, 10, 26}, {9, 0, 0}},
         true},
        {"same date, package at midnight",
         {{2010, 10, 26}, {0, 0, 0}},
         {{2010, 10, 26}, {9, 0, 0}},
         false},
        {"equal date and time",
         {{2010, 10, 26}, {10, 15, 0}},
         {{2010, 10, 26}, {10, 15, 0}},
         false},
        {"one second later", {{2010, 10, 26}, {10, 15, 1}}, {{2010, 10, 26}, {10, 15, 0}}, true},
        {"local copy a day later",
         {{2010, 10, 26}, {23, 0, 0}},
         {{2010, 10, 27}, {1, 0, 0}},
         false},
        {"local copy a day earlier, later in the day",
         {{2010, 10, 26}, {1, 0, 0}},
         {{2010, 10, 25}, {23, 0, 0}},
         true},
        {"month counts before day", {{2011, 1, 1}, {0, 0, 0}}, {{2010, 12, 31}, {0, 0, 0}}, true},
        {"year counts before month", {{2010, 1, 5}, {0, 0, 0}}, {{2009, 12, 5}, {0, 0, 0}}, true},
        {"no local copy, package of that day", {kNoLocalCopyDate, {0, 0, 0}}, kNoLocalCopy, false},
        {"no local copy, package of the next day", {{2001, 1, 2}, {0, 0, 0}}, kNoLocalCopy, true},
        {"no local copy, package earlier", {{2000, 12, 31}, {23, 59, 59}}, kNoLocalCopy, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsNewerThan(c.package, c.local), c.newer) << c.name;
}

TEST(IsNewerThan, JudgesRealLocalCopies) {
    test::ScratchFolder folder;
    const struct {
        const char* name;
        std::optional<DateTime> localChange;  // none: no local copy
        DateTime package;
        bool newer;
    } cases[] = {
        {"changed at 09:00, package 10:15",
         DateTime{{2010, 10, 26}, {9, 0, 0}},
         {{2010, 10, 26}, {10, 15, 0}},
         true},
        {"changed at 09:00, package without time",
         DateTime{{2010, 10, 26}, {9, 0, 0}},
         {{2010, 10, 26}, {0, 0, 0}},
         false},
        {"changed at the package's second",
         DateTime{{2010, 10, 26}, {10, 15, 0}},
         {{2010, 10, 26}, {10, 15, 0}},
         false},
        {"changed the day before",
         DateTime{{2010, 10, 25}, {18, 0, 0}},
         {{2010, 10, 26}, {0, 0, 0}},
         true},
        {"changed after the package",
         DateTime{{2010, 11, 2}, {8, 0, 0}},
         {{2010, 10, 26}, {10, 15, 0}},
         false},
        {"missing, package of 01/01/2001", std::nullopt, {{2001, 1, 1}, {0, 0, 0}}, false},
        {"missing, package of 02/01/2001", std::nullopt, {{2001, 1, 2}, {0, 0, 0}}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path file = folder.path() / ("pkg" + std::to_string(n++) + ".exe");
        if (c.localChange) {
            test::WriteBytes(file, "program");
            SetLastChange(file, *c.localChange, milliseconds{400});
        }
        const DateTime local = LastChangeLocal(file.string()).value_or(kNoLocalCopy);
        EXPECT_EQ(IsNewerThan(c.package, local), c.newer) << c.name;
    }
}

}  // namespace
}  // namespace morvane
