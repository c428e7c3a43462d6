/*
 * Runs packages through RunExtraction and judges each outcome by its code, the callbacks it made
 * and what the disk holds afterwards. A test writes the old installation under upgrade, builds the
 * package at archive, runs it and compares. Where something must stay untouched, a snapshot taken
 * just before the run is compared with one taken after it. WriteZip makes ordinary packages;
 * BuildRawZip is used where header fields, extra fields or checksums have to be set by hand. A
 * test that runs several cases clears what the previous case left before it starts the next.
 */
#include "extract/libzip/libzip_extractor.h"

#include <gtest/gtest.h>

#include <chrono>

#include "extract/libzip/entry_inflate.h"
#include "zip_fixtures.h"

namespace morvane::test {
namespace {

// Goes through the system clock because the epoch of the file clock is up to the library. The
// result is in whole seconds, so it can be compared with the constants below. A missing file
// throws, which fails the test.
std::time_t ModificationTime(const fs::path& file) {
    return std::chrono::system_clock::to_time_t(
        std::chrono::file_clock::to_sys(fs::last_write_time(file)));
}

TEST_F(ExtractionTest, RecreatesNestedFoldersAndReplacesExistingFiles) {
    const std::string table = SampleData(300000, 1);
    WriteBytes(upgrade / "PGM.exe", "old program");
    WriteBytes(upgrade / "Dati" / "tabelle.dat", "old table");
    // mese.rpt is stored without compression, and no entry lists its folder Dati/Report, so that
    // folder must be made from the file's path. "Vuota/" ends in a slash and has no data: a folder
    // that nothing else would create.
    WriteZip(archive, {{"PGM.exe", "new program"},
                       {"Dati/tabelle.dat", table},
                       {"Dati/Report/mese.rpt", "report", false},
                       {"Vuota/", ""}});
    // Compared again at the end: nothing beside the target may change.
    const Snapshot outsideBefore = TakeSnapshot(outside);
    RecordingCallbacks callbacks;

    const Outcome outcome = RunExtraction(Options(), callbacks);

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    EXPECT_EQ(ReadBytes(upgrade / "PGM.exe"), "new program");
    EXPECT_EQ(ReadBytes(upgrade / "Dati" / "tabelle.dat"), table);
    EXPECT_EQ(ReadBytes(upgrade / "Dati" / "Report" / "mese.rpt"), "report");
    EXPECT_TRUE(fs::is_directory(upgrade / "Vuota"));
    // No entry has this name, so the install must end with exactly this content, padding and line
    // end included.
    EXPECT_EQ(ReadBytes(upgrade / "Uid.set"), "\"C001      \"\r\n");
    // Both the question and the overwrite option set: existing files go without asking.
    EXPECT_TRUE(callbacks.replaceAsked.empty());
    // No entry is encrypted, so no password may be asked for.
    EXPECT_EQ(callbacks.passwordAsked, 0);
    EXPECT_FALSE(fs::exists(upgrade / ".morvane-staging"));
    EXPECT_EQ(TakeSnapshot(outside), outsideBefore);
}

TEST_F(ExtractionTest, StreamsAnEntryBeyondTheWholeEntryLimitAndReportsThrottledProgress) {
    const std::size_t bigSize = 40u << 20;
    // Ties the size to the limit: should the limit be raised to 40 MiB or more, the build stops
    // here instead of the test quietly no longer covering the streamed path.
    static_assert((40u << 20) > kWholeEntryLimit);
    const std::string big = SampleData(bigSize, 7);
    const std::string stored = SampleData(3u << 20, 8);
    // One entry over the limit, one stored without compression and one tiny: progress has to add
    // up across all three.
    WriteZip(archive, {{"big.dat", big}, {"stored.bin", stored, false}, {"small.txt", "small"}});
    RecordingCallbacks callbacks;

    const Outcome outcome = RunExtraction(Options(), callbacks);

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    // Compared inside EXPECT_TRUE, since a failing EXPECT_EQ would print both strings, 40 MiB
    // each.
    EXPECT_TRUE(ReadBytes(upgrade / "big.dat") == big);
    EXPECT_TRUE(ReadBytes(upgrade / "stored.bin") == stored);
    EXPECT_EQ(ReadBytes(upgrade / "small.txt"), "small");

    // The 5 is the length of "small": 41943040 + 3145728 + 5 = 45088773 bytes, counted unpacked.
    const std::int64_t total = static_cast<std::int64_t>(big.size() + stored.size() + 5);
    // An assertion that stops the test, because front() and back() below are undefined on an empty
    // vector.
    ASSERT_GE(callbacks.progress.size(), 3u);
    EXPECT_LE(callbacks.progress.size(), 120u) << "the window repaints on every call";
    // The first report comes before any data, with the total already known; the last one must
    // reach that total exactly, throttled or not.
    EXPECT_EQ(callbacks.progress.front(), std::make_pair(std::int64_t{0}, total));
    EXPECT_EQ(callbacks.progress.back(), std::make_pair(total, total));
    // Equal neighbours are allowed, a step back is not, and the total may not change on the way.
    for (std::size_t i = 1; i < callbacks.progress.size(); ++i) {
        EXPECT_GE(callbacks.progress[i].first, callbacks.progress[i - 1].first);
        EXPECT_EQ(callbacks.progress[i].second, total);
    }
}

TEST_F(ExtractionTest, RestoresStoredModificationTimes) {
    // 2021-01-10 08:30:00 and 2021-07-10 08:30:00 UTC: one in winter, one in summer time.
    const std::time_t winter = 1610267400;
    // A DOS time is local time without a zone. With one date on each side of the clock change, a
    // conversion that uses a single offset for the whole year gets one of them wrong by an hour.
    const std::time_t summer = 1625905800;
    // 2023-05-06 07:08:09 UTC: an odd second, which a DOS time cannot hold.
    const std::time_t exact = 1683356889;
    // The leading byte is a set of flags, and 1 says that the modification time follows, as four
    // bytes of seconds.
    const std::string ut = ExtraField(0x5455, "\x01" + Little(exact, 4));
    // Four reserved bytes, then attribute 1 with its 24 bytes: modification, access and creation
    // time, the last two left at zero. 11644473600 is the number of seconds from 1601 to 1970, so
    // the time becomes (1683356889 + 11644473600) * 10000000 = 133278304890000000 ticks.
    const std::string ntfs = ExtraField(
        0x000a, Little(0, 4) + Little(1, 2) + Little(24, 2) +
                    Little((static_cast<std::uint64_t>(exact) + 11644473600u) * 10000000u, 8) +
                    Little(0, 8) + Little(0, 8));
    // The three entries differ in where the exact time stands: in both headers, in the local
    // header alone, and in the central directory alone. A reader that looks in just one place
    // misses one of them.
    RawEntry withUt{.name = "ut.txt", .data = "ut", .centralExtra = ut, .localExtra = ut};
    RawEntry localUtOnly{.name = "local.txt", .data = "local", .localExtra = ut};
    RawEntry withNtfs{.name = "ntfs.txt", .data = "ntfs", .centralExtra = ntfs};

    // The first package has no extra fields built by hand, and both times fall on an even second,
    // so the two-second steps of a DOS time lose nothing.
    WriteZip(archive, {{"winter.txt", "w", true, winter}, {"summer.txt", "s", true, summer}});
    ASSERT_EQ(RunExtraction(Options()).code, kUnzipOk);
    EXPECT_EQ(ModificationTime(upgrade / "winter.txt"), winter);
    EXPECT_EQ(ModificationTime(upgrade / "summer.txt"), summer);

    // Overwrites the first package at the same path; the files already installed have other names
    // and do not matter here.
    WriteBytes(archive, BuildRawZip({.entries = {withUt, localUtOnly, withNtfs}}));
    const Outcome outcome = RunExtraction(Options());
    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    // The DOS time of these entries says 15/01/2020: the exact fields win over it.
    EXPECT_EQ(ModificationTime(upgrade / "ut.txt"), exact);
    EXPECT_EQ(ModificationTime(upgrade / "local.txt"), exact);
    EXPECT_EQ(ModificationTime(upgrade / "ntfs.txt"), exact);
}

TEST_F(ExtractionTest, WritesEntriesWhoseNtfsTimeTheSystemCannotHold) {
    // An NTFS field counts 100 ns ticks from 1601 in 64 bits: up to the year 60056. Linux
    // file times reach from about 1882 to 2262, Windows ones from 1601 to 30828. A time
    // outside them leaves the file with the time it was written; the entry is written all
    // the same.
    const auto ntfs = [](std::uint64_t ticks) {
        // The same layout as in the test above, but taking raw ticks, so that values outside the
        // range of a file time can be put in.
        return ExtraField(0x000a, Little(0, 4) + Little(1, 2) + Little(24, 2) + Little(ticks, 8) +
                                      Little(0, 8) + Little(0, 8));
    };
    // 1829-09-13 16:46:49 UTC.
    const std::uint64_t ticks1829 =
        static_cast<std::uint64_t>(-4427545991 + 11644473600) * 10000000u;
    // The two numbers of seconds are added while still signed, and the sum is positive before the
    // cast: -4427545991 + 11644473600 = 7216927609. The second entry has all 64 bits set, the
    // largest value the field can hold.
    WriteBytes(
        archive,
        BuildRawZip(
            {.entries = {
                 {.name = "1829.txt", .data = "a", .centralExtra = ntfs(ticks1829)},
                 {.name = "60056.txt", .data = "b", .centralExtra = ntfs(~std::uint64_t{0})}}}));
    // Taken on both sides of the run, so that "the time it was written" is a range the test can
    // check.
    const std::time_t before = std::time(nullptr);

    const Outcome outcome = RunExtraction(Options());

    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    EXPECT_EQ(ReadBytes(upgrade / "1829.txt"), "a");
    EXPECT_EQ(ReadBytes(upgrade / "60056.txt"), "b");
    // The two seconds of slack on each side allow for a file system whose clock lags behind time()
    // or keeps coarser steps.
    const auto writtenNow = [&](const fs::path& file) {
        const std::time_t t = ModificationTime(file);
        return t >= before - 2 && t <= after + 2;
    };
#ifndef _WIN32
    // Windows file times hold 1829, but under Wine the file keeps the time it was written:
    // there only the time that fits nowhere is checked.
    EXPECT_TRUE(writtenNow(upgrade / "1829.txt")) << ModificationTime(upgrade / "1829.txt");
#endif
    EXPECT_TRUE(writtenNow(upgrade / "60056.txt")) << ModificationTime(upgrade / "60056.txt");
}

TEST_F(ExtractionTest, KeepsDatesAfter2038AndGivesFoldersTheirArchiveTimes) {
    // Info-ZIP counts the extended timestamp's seconds unsigned: 2040-01-01 and 2105-12-31
    // 23:59:59 UTC fit, read signed they fall before 1970.
    const std::time_t in2040 = 2208988800;
    // Still below 2^32 = 4294967296. Read as signed it would be -3220097, some 37 days before
    // 1970.
    const std::time_t in2105 = 4291747199;
    const auto ut = [](std::time_t t) { return ExtraField(0x5455, "\x01" + Little(t, 4)); };
    // 2015-03-04 05:06:07, 2016-01-02 03:04:05 and 2017-06-07 08:09:10 UTC.
    const std::time_t dati = 1425445567, report = 1451703845, vuota = 1496822950;
    // Futuro.txt has its time in both headers, Lontano.txt in the central directory alone. The two
    // files without a field are there to be moved into Dati and Dati/Report after those folders
    // are listed.
    std::vector<RawEntry> entries{
        {.name = "Futuro.txt", .data = "f", .centralExtra = ut(in2040), .localExtra = ut(in2040)},
        {.name = "Lontano.txt", .data = "l", .centralExtra = ut(in2105)},
        // Folders before their files, as archives list them: every file put into a folder
        // afterwards changes the folder's time.
        {.name = "Dati/", .centralExtra = ut(dati)},
        {.name = "Dati/Report/", .centralExtra = ut(report)},
        {.name = "Dati/Report/mese.rpt", .data = "m"},
        {.name = "Dati/t.dat", .data = "t"},
        {.name = "Vuota/", .centralExtra = ut(vuota)},
    };
    // A folder that is already there gets the archive's time too.
    fs::create_directories(upgrade / "Dati");
    WriteBytes(archive, BuildRawZip({.entries = entries}));

    const Outcome outcome = RunExtraction(Options());

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    EXPECT_EQ(ModificationTime(upgrade / "Futuro.txt"), in2040);
    EXPECT_EQ(ModificationTime(upgrade / "Lontano.txt"), in2105);
    EXPECT_EQ(ModificationTime(upgrade / "Dati"), dati);
    EXPECT_EQ(ModificationTime(upgrade / "Dati" / "Report"), report);
    EXPECT_EQ(ModificationTime(upgrade / "Vuota"), vuota);

    // The obsolete files go before the folders get their times: removing one changes its
    // folder's time.
    WriteBytes(upgrade / "Dati" / "vecchio.dat", "old");
    // Writing vecchio.dat has just moved the time of Dati to now, so the check at the end cannot
    // pass on what the first run left: the second run must set the folder's time again, after the
    // removal.
    UnzipOptions options = Options();
    options.obsoleteFiles = {"Dati/vecchio.dat"};
    ASSERT_EQ(RunExtraction(options).code, kUnzipOk);
    EXPECT_FALSE(fs::exists(upgrade / "Dati" / "vecchio.dat"));
    EXPECT_EQ(ModificationTime(upgrade / "Dati"), dati);
}

TEST_F(ExtractionTest, WritesEntriesMarkedAsPipesDevicesOrSocketsAsRegularFiles) {
    // zip reading its standard input stores the mode of the pipe; unzip writes such an entry
    // as a file, and so does the program: it never creates anything but files and folders.
    struct Case {
        const char* name;
        std::uint32_t mode;
    };
    // The octal digits above the last three or four give the type: 0010000 is a pipe, 0020000 a
    // character device, 0060000 a block device, 0140000 a socket and 0100000 a regular file. The
    // last case has no type bits at all.
    const std::vector<Case> cases{
        {"-", 0010600},      {"tty", 0020644},   {"disk", 0060644},
        {"socket", 0140644}, {"plain", 0100644}, {"no-type", 0644},
    };
    std::vector<RawEntry> entries;
    // The high byte 3 of versionMadeBy says Unix, which gives the upper 16 bits of the attributes
    // their meaning as a mode. For "-" that is 0010600 = 0x1180, shifted to 0x11800000.
    for (const Case& c : cases)
        entries.push_back({.name = c.name,
                           .data = std::string("data of ") + c.name,
                           .versionMadeBy = 0x0314,
                           .externalAttributes = c.mode << 16});
    WriteBytes(archive, BuildRawZip({.entries = entries}));

    const Outcome outcome = RunExtraction(Options());

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // symlink_status looks at the name itself; a check that follows links would also accept a
        // link to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(upgrade / c.name)));
        EXPECT_EQ(ReadBytes(upgrade / c.name), std::string("data of ") + c.name);
    }
}

TEST_F(ExtractionTest, WithoutFolderNamesPutsEveryFileInTheTarget) {
    // One file loses two folders, one has none to lose, and the folder entry has no file name
    // left, so it must leave nothing behind.
    WriteZip(archive, {{"a/b/uno.txt", "1"}, {"due.txt", "2"}, {"c/", ""}});
    UnzipOptions options = Options();
    options.useFolderNames = false;

    const Outcome outcome = RunExtraction(options);

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    EXPECT_EQ(ReadBytes(upgrade / "uno.txt"), "1");
    EXPECT_EQ(ReadBytes(upgrade / "due.txt"), "2");
    EXPECT_FALSE(fs::exists(upgrade / "a"));
    EXPECT_FALSE(fs::exists(upgrade / "c"));

    // Two files that lose their folders to the same name: neither is written.
    WriteZip(archive, {{"a/x.txt", "a"}, {"b/X.TXT", "b"}});
    // x.txt and X.TXT count as one name even where the file system tells them apart. The snapshot
    // is taken after the new package is written, so the run is all that happens between the two.
    const Snapshot before = Everything();
    EXPECT_NE(RunExtraction(options).code, kUnzipOk);
    EXPECT_EQ(Everything(), before);
}

TEST_F(ExtractionTest, ListingReportsEveryEntryAndWritesNothing) {
    WriteZip(archive, {{"PGM.exe", "12345"}, {"Dati/", ""}, {"Dati/t.dat", std::string(300, 'x')}});
    UnzipOptions options = Options();
    options.listOnly = true;
    const Snapshot before = Everything();
    RecordingCallbacks callbacks;

    const Outcome outcome = RunExtraction(options, callbacks);

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    // Size and name in archive order. The folder is reported too, with size 0.
    const std::vector<std::pair<std::uint64_t, std::string>> expected{
        {5, "PGM.exe"}, {0, "Dati/"}, {300, "Dati/t.dat"}};
    EXPECT_EQ(callbacks.messages, expected);
    // Stops the test here if a line is missing, before printed[2] is read.
    ASSERT_EQ(callbacks.printed.size(), 3u);
    EXPECT_NE(callbacks.printed[2].find("Dati/t.dat"), std::string::npos);
    EXPECT_EQ(Everything(), before);
}

TEST_F(ExtractionTest, IncludeAndExcludeListsChooseTheEntries) {
    struct Case {
        std::vector<std::string> include;
        std::vector<std::string> exclude;
        std::int32_t code;
        std::vector<std::string> written;
    };
    // An empty include list chooses everything, and exclusion wins over inclusion: a.txt is named
    // in the fourth case, yet "a.*" takes it out. The star also crosses slashes, so "*.txt" finds
    // d/b.txt. In "?.[a-d]at" the question mark takes the c and the set takes the d of c.dat. When
    // nothing is chosen the code is kUnzipNoMatch.
    const std::vector<Case> cases{
        {{}, {}, kUnzipOk, {"a.txt", "d/b.txt", "c.dat"}},
        {{"*.txt"}, {}, kUnzipOk, {"a.txt", "d/b.txt"}},
        {{}, {"d/*"}, kUnzipOk, {"a.txt", "c.dat"}},
        {{"c.dat", "a.txt"}, {"a.*"}, kUnzipOk, {"c.dat"}},
        {{"?.[a-d]at"}, {}, kUnzipOk, {"c.dat"}},
        // Empty slots, as a count other than 0 hands them over: they name nothing.
        {{""}, {}, kUnzipNoMatch, {}},
        {{}, {""}, kUnzipOk, {"a.txt", "d/b.txt", "c.dat"}},
        {{"nothing*"}, {}, kUnzipNoMatch, {}},
    };
    WriteZip(archive, {{"a.txt", "a"}, {"d/b.txt", "b"}, {"c.dat", "c"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.include) + " / " +
                     ::testing::PrintToString(c.exclude));
        // Without a fresh folder the files of an earlier case, the first of which writes all
        // three, would pass for files written by this one.
        fs::remove_all(upgrade);
        fs::create_directories(upgrade);
        UnzipOptions options = Options();
        options.include = c.include;
        options.exclude = c.exclude;

        const Outcome outcome = RunExtraction(options);

        EXPECT_EQ(outcome.code, c.code) << outcome.error;
        // The loop variable is a std::string made from each literal, so the search below compares
        // text and not pointers. Absence is checked as strictly as presence.
        for (const std::string name : {"a.txt", "d/b.txt", "c.dat"}) {
            const bool expected =
                std::find(c.written.begin(), c.written.end(), name) != c.written.end();
            EXPECT_EQ(fs::exists(upgrade / name), expected) << name;
        }
    }
}

TEST_F(ExtractionTest, AsksBeforeReplacingWhenOnlyTheQuestionIsSet) {
    struct Case {
        const char* label;
        std::deque<std::int32_t> answers;
        std::int32_t code;
        std::size_t asked;
        bool unoReplaced;
        bool dueReplaced;
    };
    // Questions follow the archive order, and tre.txt raises none because it is not there, so two
    // is the maximum. A cancel ends the asking: given first, asked stays at 1 and due.txt is kept
    // as well. Given second, the earlier yes still stands and uno.txt is replaced. A no turns the
    // result into a warning, a cancel into kUnzipCancelled.
    const std::vector<Case> cases{
        {"yes to both", {kReplaceYes, kReplaceYes}, kUnzipOk, 2, true, true},
        {"no keeps that file", {kReplaceNo, kReplaceYes}, kUnzipWarning, 2, false, true},
        {"cancel replaces no more", {kReplaceCancel}, kUnzipCancelled, 1, false, false},
        {"cancel after a yes", {kReplaceYes, kReplaceCancel}, kUnzipCancelled, 2, true, false},
    };
    WriteZip(archive, {{"uno.txt", "new 1"}, {"due.txt", "new 2"}, {"tre.txt", "new 3"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Puts both old files back to their first state, and removes tre.txt, which the case
        // before wrote.
        fs::remove_all(upgrade);
        WriteBytes(upgrade / "uno.txt", "old 1");
        WriteBytes(upgrade / "due.txt", "old 2");
        UnzipOptions options = Options();
        options.overwriteFiles = false;
        RecordingCallbacks callbacks;
        callbacks.replaceAnswers = c.answers;

        const Outcome outcome = RunExtraction(options, callbacks);

        EXPECT_EQ(outcome.code, c.code) << outcome.error;
        // Must hold before replaceAsked[0] is read.
        ASSERT_EQ(callbacks.replaceAsked.size(), c.asked);
        // The question names the full path; this plain joining relies on targetDir ending in a
        // separator.
        EXPECT_EQ(callbacks.replaceAsked[0], options.targetDir + "uno.txt");
        EXPECT_EQ(ReadBytes(upgrade / "uno.txt"), c.unoReplaced ? "new 1" : "old 1");
        EXPECT_EQ(ReadBytes(upgrade / "due.txt"), c.dueReplaced ? "new 2" : "old 2");
        // A file that was not there is written whatever the answers.
        EXPECT_EQ(ReadBytes(upgrade / "tre.txt"), "new 3");
    }

    // Neither option: existing files are kept without a question.
    fs::remove_all(upgrade);
    // The folder itself went with remove_all, so this relies on WriteBytes making it again.
    // due.txt is left out on purpose: it must be written although neither option is set, while
    // keeping uno.txt makes the result a warning.
    WriteBytes(upgrade / "uno.txt", "old 1");
    UnzipOptions options = Options();
    options.overwriteFiles = false;
    options.promptOverwrite = false;
    RecordingCallbacks callbacks;
    EXPECT_EQ(RunExtraction(options, callbacks).code, kUnzipWarning);
    EXPECT_TRUE(callbacks.replaceAsked.empty());
    EXPECT_EQ(ReadBytes(upgrade / "uno.txt"), "old 1");
    EXPECT_EQ(ReadBytes(upgrade / "due.txt"), "new 2");
}

TEST_F(ExtractionTest, RemovesObsoleteFilesOnlyAfterSuccessAndOnlyInside) {
    // Comes before the first link is made, since creating one throws where the system refuses it.
    MORVANE_SKIP_WITHOUT_SYMBOLIC_LINKS();
    WriteBytes(upgrade / "PGM.exe", "old program");
    WriteBytes(upgrade / "Lib.dll", "old library");
    WriteBytes(upgrade / "OLD.dll", "old file");
    fs::create_directories(upgrade / "Dati");
    // A way out of the target that has no ".." in it: Link/secret.txt looks like a path inside.
    fs::create_directory_symlink(outside, upgrade / "Link");
    UnzipOptions options = Options();
    // Two names that the package supplies, one in another letter case; one file that is really
    // obsolete; two paths that lead to the same file outside, through ".." and through the link;
    // and a folder. OLD.dll is the one that must go in any case.
    options.obsoleteFiles = {"PGM.exe",         "Lib.dll", "OLD.dll", "../outside/secret.txt",
                             "Link/secret.txt", "Dati"};

    // A failed extraction and an empty package both keep them.
    WriteBytes(archive, "<html><body>404</body></html>");
    // A web page in place of a package, as a server may send with an error.
    EXPECT_NE(RunExtraction(options).code, kUnzipOk);
    // A valid archive with no entries gives a warning, not kUnzipOk, and that is not enough to
    // start removing files.
    WriteBytes(archive, BuildRawZip({}));
    EXPECT_EQ(RunExtraction(options).code, kUnzipWarning);
    EXPECT_TRUE(fs::exists(upgrade / "OLD.dll"));

    WriteZip(archive, {{"PGM.exe", "new program"}, {"lib.dll", "new library"}});
    const Outcome outcome = RunExtraction(options);

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    // What the archive supplies stays, new.
    EXPECT_EQ(ReadBytes(upgrade / "PGM.exe"), "new program");
    EXPECT_EQ(ReadBytes(upgrade / "lib.dll"), "new library");
    // Another letter case names the same file on Windows, another file here: either way the
    // old content is gone.
    if (fs::exists(upgrade / "Lib.dll")) {
        EXPECT_EQ(ReadBytes(upgrade / "Lib.dll"), "new library");
    }
    EXPECT_FALSE(fs::exists(upgrade / "OLD.dll"));
    // The list is for files: a folder named in it stays, even an empty one like this.
    EXPECT_TRUE(fs::is_directory(upgrade / "Dati"));
    EXPECT_EQ(ReadBytes(outside / "secret.txt"), "keep me");
}

TEST_F(ExtractionTest, RemovesTheStagingFolderAKilledRunLeft) {
    MORVANE_SKIP_WITHOUT_SYMBOLIC_LINKS();
    struct Case {
        const char* label;
        // Each case creates the staging path itself, as a folder, a link or a file, so the path
        // must be free when it is called.
        std::function<void(const fs::path& staging)> leave;
    };
    // The link is the delicate case: cleaning up must remove the link and not the content of the
    // folder it leads to.
    const std::vector<Case> cases{
        {"half-written files",
         [](const fs::path& staging) {
             WriteBytes(staging / "0", "half");
             WriteBytes(staging / "old-0", "old copy");
         }},
        {"a link to a folder outside",
         [this](const fs::path& staging) { fs::create_directory_symlink(outside, staging); }},
        {"a plain file", [](const fs::path& staging) { WriteBytes(staging, "junk"); }},
    };
    WriteZip(archive, {{"PGM.exe", "new program"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path staging = upgrade / ".morvane-staging";
        // On a link, remove_all deletes the link and does not go into the folder behind it, so
        // outside is not harmed by the test itself.
        fs::remove_all(staging);
        c.leave(staging);
        const Snapshot outsideBefore = TakeSnapshot(outside);

        const Outcome outcome = RunExtraction(Options());

        EXPECT_EQ(outcome.code, kUnzipOk) << outcome.error;
        // With symlink_status a link left behind counts as existing even if its target were gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
        EXPECT_EQ(ReadBytes(upgrade / "PGM.exe"), "new program");
        EXPECT_EQ(TakeSnapshot(outside), outsideBefore);
    }
}

TEST_F(ExtractionTest, ReplacesALinkPlantedAtADestinationWithoutWritingThroughIt) {
    MORVANE_SKIP_WITHOUT_SYMBOLIC_LINKS();
    // The link leads to a real file, so simply opening PGM.exe for writing would overwrite
    // secret.txt.
    fs::create_symlink(outside / "secret.txt", upgrade / "PGM.exe");
    WriteZip(archive, {{"PGM.exe", "new program"}});

    const Outcome outcome = RunExtraction(Options());

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    // The link must be gone, replaced by a file of its own. Reading the content alone would not
    // show it, because a read follows the link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(upgrade / "PGM.exe")));
    EXPECT_EQ(ReadBytes(upgrade / "PGM.exe"), "new program");
    EXPECT_EQ(ReadBytes(outside / "secret.txt"), "keep me");
}

TEST_F(ExtractionTest, NeverAppliesArchiveModeBitsBeyondReadAndWrite) {
    // Mode 0104755 has the set-uid bit and all three execute bits; 0100444 has no write bit for
    // anyone.
    WriteZip(archive, {{"tool.sh", "#!/bin/sh\n", true, std::nullopt, 0104755},
                       {"readonly.txt", "r", true, std::nullopt, 0100444}});

    const Outcome outcome = RunExtraction(Options());

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    for (const char* name : {"tool.sh", "readonly.txt"}) {
        SCOPED_TRACE(name);
        const fs::perms p = fs::status(upgrade / name).permissions();
        EXPECT_EQ(p & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
                  fs::perms::none);
        EXPECT_EQ(p & (fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit),
                  fs::perms::none);
        // Asked of readonly.txt too, whose stored mode lacks this bit: the archive can no more
        // take the owner's write permission away than add execution.
        EXPECT_NE(p & fs::perms::owner_write, fs::perms::none);
    }
}

TEST_F(ExtractionTest, CreatesAMissingTargetFolderAndRemovesItAgainOnFailure) {
    // Two levels are missing, Nuovo and Upgrade inside it, so both have to be created and, on
    // failure, both removed.
    const fs::path target = sandbox.path() / "Nuovo" / "Upgrade";
    WriteZip(archive, {{"PGM.exe", "new program"}});
    UnzipOptions options = InstallOptions(archive, target);

    ASSERT_EQ(RunExtraction(options).code, kUnzipOk);
    EXPECT_EQ(ReadBytes(target / "PGM.exe"), "new program");

    fs::remove_all(sandbox.path() / "Nuovo");
    // The checksum 1 does not fit the data "b", while a.txt before it is sound: the failure comes
    // with one good entry already in the package.
    WriteBytes(archive, BuildRawZip({.entries = {{.name = "a.txt", .data = "a"},
                                                {.name = "b.txt", .data = "b", .crc = 1}}}));
    // Taken while Nuovo is absent, so a folder left behind, even an empty one, would show up as a
    // difference.
    const Snapshot before = Everything();
    EXPECT_EQ(RunExtraction(options).code, kUnzipBadArchive);
    EXPECT_EQ(Everything(), before);
}

}  // namespace
}  // namespace morvane::test
