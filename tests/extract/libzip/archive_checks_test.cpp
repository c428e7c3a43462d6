// Hostile and damaged archives: every one fails before a byte is written, and leaves the
// installation (and everything beside it) exactly as it was.

#include <gtest/gtest.h>
#include <libdeflate.h>
#ifdef _WIN32
#include <windows.h>
#endif
#include <zip.h>

#include <algorithm>
#include <functional>
#include <set>

#include "extract/libzip/entry_name.h"
#include "extract/libzip/libzip_extractor.h"
#include "zip_fixtures.h"

namespace morvane::test {
namespace {

// Feeds the extractor broken, misleading and merely unusual ZIP files and checks both the outcome
// code and what is left on disk. Raw archives are built byte by byte with BuildRawZip, because
// libzip's own writer would not store such contradictions; WriteZip supplies the well-formed ones.
// The fixture fills the upgrade folder first, a test then puts one archive at its place, and
// ExpectRefused takes a snapshot, runs the extraction and compares. That order matters: whatever a
// case plants on disk has to be there before the snapshot. The last tests cover archives that must
// be accepted, and the way back from a failure halfway through.
constexpr std::uint16_t kUnixHost = 0x0314;  // Unix, version 2.0
// The high byte of the version-made-by field is the host system and the low byte the version: 0x0A
// is NTFS and 0x14 is 20, version 2.0. The host tells how a reader may take the external
// attributes.
constexpr std::uint16_t kNtfsHost = 0x0A14;
// Bit 11 of the general purpose flags: the entry's name is UTF-8. Without it a name is read as
// code page 437.
constexpr std::uint16_t kUtf8Flag = 0x0800;

// A sound entry, mostly placed before the bad one. If the extractor installed entries as it met
// them, good.txt would be on disk when the bad entry is reached, and the snapshots would differ.
RawEntry Good() { return {.name = "good.txt", .data = "good"}; }

// Computes the same CRC-32 that ZIP records carry, so a test can find the field of a known content
// in the finished archive. Zero is the starting value libdeflate expects for a new checksum.
std::uint32_t Crc(const std::string& data) {
    return static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
}

// Replaces every occurrence of from by to: CRC fields appear in the local header and in the
// central directory both.
std::string Patched(std::string bytes, const std::string& from, const std::string& to) {
    // The search goes on one byte past the last hit, so it ends even when the replacement
    // resembles the pattern. Both strings must have the same length: a longer or shorter one would
    // shift the offsets stored in the archive and cause a different failure from the one meant.
    for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1))
        bytes.replace(at, from.size(), to);
    return bytes;
}

class ArchiveChecksTest : public ExtractionTest {
protected:
    // Installs two files whose loss or change would show in a snapshot. Several cases aim at them
    // by name: PGM.exe is also a link entry and an obsolete file, and Dati/t.dat is what a link
    // inside the upgrade folder leads to.
    void SetUp() override {
        ExtractionTest::SetUp();
        WriteBytes(upgrade / "PGM.exe", "installed program");
        WriteBytes(upgrade / "Dati" / "t.dat", "installed table");
    }

    // Extracts the archive now at its place and checks that it failed with code and that
    // nothing at all changed; gives the outcome.
    Outcome ExpectRefused(std::int32_t code, const char* label) {
        SCOPED_TRACE(label);
        // Taken here and not in SetUp, since callers have by now written the archive and planted
        // their obstacles, and those changes must not count as the extractor's.
        const Snapshot before = Everything();
        RecordingCallbacks callbacks;
        UnzipOptions options = Options();
        // Asks for an installed file to be deleted as part of the upgrade. A refused archive must
        // leave it in place too, so the snapshot comparison also covers deletions done too early.
        options.obsoleteFiles = {"PGM.exe"};
        const Outcome outcome = RunExtraction(options, callbacks);
        // These checks are EXPECT and not ASSERT, so the function reaches its return and the
        // caller can go on to examine the error text.
        EXPECT_EQ(outcome.code, code) << outcome.error;
        EXPECT_FALSE(outcome.error.empty());
        EXPECT_EQ(Everything(), before);
        // The refusal has to come without a question to the user, and this holds for encrypted
        // archives as well: they end in kUnzipBadPassword with no password asked for.
        EXPECT_EQ(callbacks.passwordAsked, 0);
        EXPECT_TRUE(callbacks.replaceAsked.empty());
        return outcome;
    }
};

// Puts each name in second place behind a good entry and expects kUnzipSevere on every system,
// including the names that only Windows finds troublesome. A new rule for names is tested by
// adding a row here.
TEST_F(ArchiveChecksTest, RefusesUnsafeNames) {
    struct Case {
        const char* label;
        std::string name;
        // Most names are plain ASCII and need no flag. The rows with UTF-8 bytes set it, so that
        // their name is judged as UTF-8 and not as code page 437.
        std::uint16_t flags = 0;
    };
    // Some rows depend on how they are written. The NUL row passes a length of 9, as a plain
    // literal would end at "evil". In the invalid UTF-8 row, 0xC3 opens a two-byte sequence that
    // "(" cannot finish. ".//tmp/evil.txt" looks relative until its leading "./" is dropped, which
    // leaves "/tmp/evil.txt". "Dati/../../evil.txt" goes down one level and up two, ending beside
    // the upgrade folder. The folder of 256 letters is one past the usual limit of 255 for a
    // component.
    const std::vector<Case> cases{
        {"parent component", "../evil.txt"},
        {"parent component deeper", "Dati/../../evil.txt"},
        {"parent folder entry", "../"},
        {"parent after a leading dot", "./../evil.txt"},
        {"absolute path", "/tmp/evil.txt"},
        {"absolute after a leading dot", ".//tmp/evil.txt"},
        {"UNC with backslashes", "\\\\server\\share\\evil.txt"},
        {"UNC with slashes", "//server/share/evil.txt"},
        {"backslash parent", "..\\evil.txt"},
        {"backslash parent deeper", "Dati\\..\\..\\evil.txt"},
        {"backslash absolute", "\\evil.txt"},
        {"backslash after a leading dot", ".\\..\\evil.txt"},
        {"empty name", ""},
        {"empty component", "Dati//evil.txt"},
        {"dot component inside", "Dati/./evil.txt"},
        {"a lone dot", "."},
        {"control byte", "evil\x01.txt"},
        {"NUL byte", std::string("evil\0.txt", 9)},
        {"DEL byte", "evil\x7f.txt"},
        {"newline", "evil\n.txt"},
        {"over-long file name", std::string(300, 'a') + ".txt"},
        {"over-long folder name", std::string(256, 'b') + "/x.txt"},
        {"the staging folder", ".morvane-staging/evil.txt"},
        {"the staging folder in capitals", ".MORVANE-STAGING/0"},
        {"the staging folder after a leading dot", "./.morvane-staging/0"},
        // Every name of the form the program keeps for its own files at the top of the
        // upgrade folder: an entry there would replace the held run lock, or write into an
        // install's staging folder.
        {"the run lock", ".morvane-update.lock"},
        {"the run lock in capitals", ".MORVANE-UPDATE.LOCK"},
        {"the run lock in mixed case after a leading dot", "./.Morvane-Update.Lock"},
        {"the run lock with backslashes and a leading dot", ".\\.morvane-update.lock"},
        {"the folder of replaced files", ".morvane-removed/PGM.exe"},
        {"the folder of replaced files as a folder entry", ".morvane-removed/"},
        {"a staging folder set aside", ".morvane-staging-damaged-20260101/0"},
        {"a name of the reserved form", ".morvane-altro.txt"},
        {"a name of the reserved form in capitals", ".MORVANE-X/y.txt"},
        // Names Windows cannot hold, or reads as something else, are refused here too: the
        // packages are for Windows workstations.
        {"drive letter alone", "C:"},
        {"drive letter and slash", "C:/evil.txt"},
        {"drive letter and backslash", "C:\\evil.txt"},
        {"drive letter, relative", "C:evil.txt"},
        {"drive letter in lower case", "d:evil.txt"},
        {"alternate data stream", "PGM.exe:evil"},
        {"alternate data stream of a folder", "Dati:stream/x.txt"},
        {"device name", "CON"},
        {"device name in lower case", "prn"},
        {"device name in mixed case", "Aux"},
        {"device name with extension", "Dati/aux.txt"},
        {"device name with two extensions", "nul.tar.gz"},
        {"device name before a blank", "CON .txt"},
        {"device name as a folder", "NUL/x.txt"},
        {"device name as a folder entry", "com1/"},
        {"serial port", "COM1"},
        {"serial port 9 with extension", "com9.log"},
        {"serial port with a superscript digit", "COM\xC2\xB9.txt", kUtf8Flag},
        {"printer port", "LPT1.log"},
        {"printer port 9 in lower case", "lpt9"},
        {"console input", "CONIN$"},
        {"trailing dot", "evil./x.txt"},
        {"trailing dot on the file", "Dati/evil."},
        {"trailing blank", "evil /x.txt"},
        {"trailing blank on the file", "Dati/evil.txt "},
        {"less-than", "a<b.txt"},
        {"greater-than", "a>b.txt"},
        {"double quote", "a\"b.txt"},
        {"bar", "a|b.txt"},
        {"question mark", "evil?.txt"},
        {"asterisk", "evil*.txt"},
        {"tab", "a\tb.txt"},
        {"escape", "a\x1b.txt"},
        {"invalid UTF-8 marked as UTF-8", "evil\xC3(.txt", kUtf8Flag},
    };
    for (const Case& c : cases) {
        // The archive is written anew for each row, so a failure belongs to one name alone, which
        // the label then identifies.
        WriteBytes(
            archive,
            BuildRawZip({.entries = {Good(), {.name = c.name, .data = "x", .flags = c.flags}}}));
        ExpectRefused(kUnzipSevere, c.label);
    }
}

// The type of an entry is stated twice, by a trailing slash in its name and by its attributes.
// Links and reparse points are refused outright, and the other rows are refused because the two
// statements disagree.
TEST_F(ArchiveChecksTest, RefusesLinksAndTypesThatContradictTheName) {
    struct Case {
        const char* label;
        std::string name;
        std::uint16_t host;
        std::uint32_t attributes;
    };
    // The upper 16 bits of the external attributes hold a Unix mode, the lower ones the DOS
    // attributes. 0120777 is the link type 0120000 with permissions 0777, or 0xA1FF, so the field
    // becomes 0xA1FF0000. The second row gives host 0, DOS, and still expects the link to be
    // recognised: the mode counts whatever the host byte says. In the NTFS rows 0x400 marks a
    // reparse point and 0x10 a folder.
    const std::vector<Case> cases{
        {"symbolic link", "PGM.exe", kUnixHost, 0120777u << 16},
        {"symbolic link from a DOS host", "link", 0x0014, 0120777u << 16},
        {"pipe mode on a folder name", "Tubo/", kUnixHost, 0010644u << 16},
        {"folder mode on a file name", "Dati.txt", kUnixHost, 0040755u << 16},
        {"file mode on a folder name", "Cartella/", kUnixHost, 0100644u << 16},
        {"Windows reparse point", "junction", kNtfsHost, 0x400 | 0x20},
        {"DOS folder attribute on a file name", "file.txt", kNtfsHost, 0x10},
    };
    for (const Case& c : cases) {
        // Folder names get no data, because a folder with data is refused for that alone, with
        // kUnzipBadArchive, and the row would no longer test the type. The other rows hold a path,
        // which is what a link stores as its content.
        RawEntry bad{.name = c.name,
                     .data = c.name.back() == '/' ? "" : "../outside/secret.txt",
                     .versionMadeBy = c.host,
                     .externalAttributes = c.attributes};
        WriteBytes(archive, BuildRawZip({.entries = {Good(), bad}}));
        ExpectRefused(kUnzipSevere, c.label);
    }

    // A link as libzip's own writer stores it.
    WriteZip(archive, {{"good.txt", "good"},
                       {"PGM.exe", "../outside/secret.txt", false, std::nullopt, 0120777}});
    // Repeats the link case with attributes written by libzip, so the check does not rest on the
    // hand-built records alone.
    ExpectRefused(kUnzipSevere, "link written by libzip");
}

// Two outcomes are told apart here. Names that clash by letter case, or that a Unicode Path field
// turns into a forbidden name, give kUnzipSevere; exact duplicates and records that disagree with
// each other or with the data give kUnzipBadArchive.
TEST_F(ArchiveChecksTest, RefusesArchivesWhoseStructureContradictsItself) {
    const std::string text = SampleData(10000, 3);
    RawEntry inner{.name = "inner.txt", .data = "inner"};
    // The data of outer.txt is itself a complete local record followed by a few bytes, so a reader
    // sent into it finds a header that looks genuine.
    RawEntry outer{.name = "outer.txt", .data = LocalRecord(inner) + "tail"};
    RawEntry innerPointer = inner;
    // Leaves this entry with a central record and no local one of its own; its header is the copy
    // inside outer.txt.
    innerPointer.writeLocal = false;
    // A local header has 30 fixed bytes and then the name. With outer.txt as the first entry, at
    // offset 0, its data begins at 30 + 9 = 39, exactly where the embedded record starts. This
    // holds only while outer stays first and has no local extra field.
    innerPointer.headerOffset = 30 + outer.name.size();  // inside outer's data
    // Points at offset 0, which is the local header of the good entry before it, so two central
    // records claim the same data.
    RawEntry second{.name = "second.txt", .data = "x", .writeLocal = false, .headerOffset = 0};

    struct Case {
        const char* label;
        RawArchive archive;
        std::int32_t code;
    };
    // Names are compared after decoding, not byte by byte. 0x85 in code page 437 is the same
    // letter as C3 A0 in UTF-8, and C3 80 is its capital, so those rows clash in case although few
    // bytes agree. Likewise "./a.txt" and "Dati\\a.txt" are compared as "a.txt" and "Dati/a.txt".
    // In the size rows the declared figure is wrong in either direction: 8 for 3 stored bytes, 100
    // or 20000 for 10000 deflated ones. The damaged stream starts with 0xFF, whose low bits
    // announce a last block of the reserved type 3.
    const std::vector<Case> cases{
        {"a name stored twice",
         {.entries = {Good(), {.name = "a.txt"}, {.name = "a.txt"}}},
         kUnzipBadArchive},
        {"a folder stored twice", {.entries = {{.name = "D/"}, {.name = "D/"}}}, kUnzipBadArchive},
        {"names differing in letter case",
         {.entries = {Good(), {.name = "Readme.txt"}, {.name = "README.TXT"}}},
         kUnzipSevere},
        {"two files in one folder spelled two ways, differing in case",
         {.entries = {{.name = "Dati/a.txt"}, {.name = "DATI/A.txt"}}},
         kUnzipSevere},
        {"a file and a folder differing in letter case",
         {.entries = {{.name = "Report"}, {.name = "REPORT/x.txt"}}},
         kUnzipSevere},
        {"a folder and a file differing in letter case",
         {.entries = {{.name = "Report/x.txt"}, {.name = "REPORT"}}},
         kUnzipSevere},
        {"accented capitals",
         {.entries = {{.name = "citt\xC3\xA0.txt", .flags = kUtf8Flag},
                      {.name = "CITT\xC3\x80.TXT", .flags = kUtf8Flag}}},
         kUnzipSevere},
        {"a name stored twice once the leading dot is dropped",
         {.entries = {{.name = "./a.txt"}, {.name = "a.txt"}}},
         kUnzipBadArchive},
        {"a name stored twice once backslashes are read",
         {.entries = {{.name = "Dati\\a.txt"}, {.name = "Dati/a.txt"}}},
         kUnzipBadArchive},
        {"names differing in case once backslashes are read",
         {.entries = {{.name = "Dati\\a.txt"}, {.name = "DATI/A.TXT"}}},
         kUnzipSevere},
        {"accented capitals, one named by a Unicode Path field",
         {.entries = {{.name = "Citt\x85.rpt",
                       .centralExtra = UnicodePathField("Citt\x85.rpt", "Citt\xC3\xA0.rpt"),
                       .localExtra = UnicodePathField("Citt\x85.rpt", "Citt\xC3\xA0.rpt")},
                      {.name = "CITT\xC3\x80.RPT", .flags = kUtf8Flag}}},
         kUnzipSevere},
        {"a Unicode Path field naming a parent folder",
         {.entries = {Good(),
                      {.name = "evil.txt",
                       .data = "x",
                       .centralExtra = UnicodePathField("evil.txt", "../evil.txt")}}},
         kUnzipSevere},
        {"a Unicode Path field naming a device",
         {.entries = {Good(),
                      {.name = "x.txt",
                       .data = "x",
                       .centralExtra = UnicodePathField("x.txt", "Dati/nul.txt")}}},
         kUnzipSevere},
        {"a Unicode Path field holding a control byte",
         {.entries = {Good(),
                      {.name = "x.txt",
                       .data = "x",
                       .centralExtra = UnicodePathField("x.txt", "a\x01.txt")}}},
         kUnzipSevere},
        {"local and central Unicode Path fields naming two files",
         {.entries = {Good(),
                      {.name = "x.txt",
                       .data = "x",
                       .centralExtra = UnicodePathField("x.txt", "uno.txt"),
                       .localExtra = UnicodePathField("x.txt", "due.txt")}}},
         kUnzipBadArchive},
        // An overlong form of "/": no UTF-8 to us, UTF-8 to the ZIP library.
        {"a name the ZIP library reads differently",
         {.entries = {Good(), {.name = std::string("a\xC0\xAF") + "evil.txt", .data = "x"}}},
         kUnzipBadArchive},
        {"a file and a folder of one name",
         {.entries = {{.name = "Dati2"}, {.name = "Dati2/a.txt"}}},
         kUnzipBadArchive},
        {"local header names another file",
         {.entries = {Good(), {.name = "a.txt", .localName = "../evil.txt", .data = "x"}}},
         kUnzipBadArchive},
        {"local header names another file beyond its separators",
         {.entries = {Good(),
                      {.name = "Dati\\a.txt", .localName = "Dati/b.txt", .data = "x"}}},
         kUnzipBadArchive},
        {"local header gives another method",
         {.entries = {{.name = "a.txt", .data = "x", .method = 0, .localMethod = 8}}},
         kUnzipBadArchive},
        {"one entry's data inside another's", {.entries = {outer, innerPointer}}, kUnzipBadArchive},
        {"two entries on one local header", {.entries = {Good(), second}}, kUnzipBadArchive},
        {"compressed sizes beyond the archive",
         {.entries = {Good(),
                      {.name = "a.txt", .data = "x", .method = 8, .compressedSize = 1u << 30}}},
         kUnzipBadArchive},
        {"stored entry that declares more than it holds",
         {.entries = {{.name = "a.txt", .data = "abc", .size = 8}}},
         kUnzipBadArchive},
        {"deflated entry that holds more than it declares",
         {.entries = {Good(), {.name = "a.txt", .data = text, .method = 8, .size = 100}}},
         kUnzipBadArchive},
        {"deflated entry that holds less than it declares",
         {.entries = {{.name = "a.txt", .data = text, .method = 8, .size = 20000}}},
         kUnzipBadArchive},
        {"a folder with data", {.entries = {{.name = "D/", .data = "x"}}}, kUnzipBadArchive},
        {"CRC error, deflated",
         {.entries = {Good(), {.name = "a.txt", .data = text, .method = 8, .crc = 1}}},
         kUnzipBadArchive},
        {"CRC error, stored",
         {.entries = {Good(), {.name = "a.txt", .data = text, .crc = 1}}},
         kUnzipBadArchive},
        {"damaged deflate data",
         {.entries = {Good(),
                      {.name = "a.txt",
                       .data = "x",
                       .method = 8,
                       .packed = std::string("\xff\xff\xff\xff\xff", 5)}}},
         kUnzipBadArchive},
        {"unsupported method (Deflate64)",
         {.entries = {Good(), {.name = "a.txt", .data = "xyz", .method = 9}}},
         kUnzipBadArchive},
        {"split across disks", {.entries = {Good()}, .disk = 1}, kUnzipBadArchive},
    };
    for (const Case& c : cases) {
        WriteBytes(archive, BuildRawZip(c.archive));
        ExpectRefused(c.code, c.label);
    }
}

// Derives the damaged files from one sound archive, kept in memory as whole, so that each row has
// a single fault. The codes separate data that is wrong, an archive that ends early, something
// that is no archive, and one that needs a password.
TEST_F(ArchiveChecksTest, RefusesDamagedAndForeignFiles) {
    const std::string text = SampleData(20000, 4);
    // b.dat and c.txt hold the same text, the latter stored without compression. The rows below
    // rely on both facts: the CRC occurs in the records of two entries, and the text can be found
    // verbatim in the archive.
    WriteZip(archive, {{"a.txt", "aaaa"}, {"b.dat", text}, {"c.txt", text, false}});
    const std::string whole = ReadBytes(archive);

    struct Case {
        const char* label;
        // A function and not a byte string, because some rows have to remove the archive or put a
        // folder in its place. They run in the order listed, and each must cope with what the one
        // before left there.
        std::function<void()> make;
        std::int32_t code;
    };
    const std::vector<Case> cases{
        {"CRC fields changed",
         [&] {
             // Flips the lowest bit of the CRC wherever it is stored. The local and central
             // records still agree with each other, so the error can show only once the data is
             // unpacked and summed.
             WriteBytes(archive, Patched(whole, Little(Crc(text), 4), Little(Crc(text) ^ 1, 4)));
         },
         kUnzipBadArchive},
        {"a byte of stored data changed",
         [&] {
             std::string bytes = whole;
             // The first 64 bytes of the text locate the stored copy, and the byte ten further on
             // gets one bit flipped. Lengths and headers stay right, which leaves the checksum as
             // the sole sign of damage.
             bytes[bytes.rfind(text.substr(0, 64)) + 10] ^= 0x20;
             WriteBytes(archive, bytes);
         },
         kUnzipBadArchive},
        {"cut in half", [&] { WriteBytes(archive, whole.substr(0, whole.size() / 2)); },
         kUnzipEarlyEnd},
        {"end record cut short", [&] { WriteBytes(archive, whole.substr(0, whole.size() - 5)); },
         kUnzipEarlyEnd},
        {"an HTML page",
         [&] {
             WriteBytes(archive, "<!DOCTYPE html><html><body><h1>404 Not Found</h1></body></html>");
         },
         kUnzipNotFound},
        {"an empty file", [&] { WriteBytes(archive, ""); }, kUnzipNotFound},
        {"no file at all", [&] { fs::remove(archive); }, kUnzipNotFound},
        {"a folder in its place",
         [&] {
             // The previous row has already removed the archive. Removing a missing file is no
             // error for std::filesystem, so this row also works if the order changes.
             fs::remove(archive);
             fs::create_directory(archive);
         },
         kUnzipNotFound},
        {"random bytes",
         [&] {
             // The row before left a folder here, and a file cannot be written over a folder.
             // remove_all clears either kind.
             fs::remove_all(archive);
             WriteBytes(archive, SampleData(5000, 9));
         },
         kUnzipNotFound},
        {"encrypted by libzip",
         [&] {
             fs::remove_all(archive);
             WriteZip(archive,
                      {{"good.txt", "good"},
                       {"PGM.exe", "secret program", true, std::nullopt, std::nullopt, true}});
         },
         kUnzipBadPassword},
        {"encryption flag alone",
         [&] {
             // The data is plain and only bit 0 of the flags says encrypted. The flag must be
             // enough for the refusal, without a look at the data.
             WriteBytes(archive,
                       BuildRawZip(
                           {.entries = {Good(), {.name = "a.txt", .data = "x", .flags = 0x0001}}}));
         },
         kUnzipBadPassword},
    };
    for (const Case& c : cases) {
        // Has to run before ExpectRefused, whose snapshot then includes the damage done here.
        c.make();
        ExpectRefused(c.code, c.label);
    }
}

// Each refusal names what is wrong in the record, not a cause that merely looks alike.
TEST_F(ArchiveChecksTest, NamesTheRealCauseOfEachRefusal) {
    const std::string two =
        BuildRawZip({.entries = {Good(), {.name = "b.txt", .data = "b"}}});
    // The comment length of the last central record, and of the end record.
    std::string entryComment = two;
    // The comment length lies 32 bytes into a central record, and rfind picks the last record.
    // Changing the two bytes in place keeps all offsets right; the record then claims 200 bytes of
    // comment although the end record follows directly.
    entryComment.replace(entryComment.rfind("PK\x01\x02") + 32, 2, Little(200, 2));
    std::string archiveComment = two;
    // In the end record the comment length is at byte 20, the last field of its 22 bytes. It now
    // promises 100 bytes where the file stops.
    archiveComment.replace(archiveComment.rfind("PK\x05\x06") + 20, 2, Little(100, 2));

    struct Case {
        const char* label;
        std::string bytes;
        std::int32_t code;
        // Part of the expected message. It is searched for and not compared whole, so the text
        // around it may change freely.
        std::string reason;
    };
    // Varies the mode alone: the name, with its slash, stays that of a folder, so the message can
    // differ only by the file type in the mode.
    auto folder = [](std::uint32_t mode) {
        return BuildRawZip({.entries = {Good(),
                                        {.name = "Cartella/",
                                         .versionMadeBy = kUnixHost,
                                         .externalAttributes = mode << 16}}});
    };
    // The numbers in the messages follow from the cuts. An end record has 22 bytes, so dropping 5
    // leaves 17. Cutting at the last central record leaves the first one but no end record, and
    // that has to be reported as a missing directory, not as a damaged entry. Mode 0170755 has all
    // the type bits set, which matches no file type, so the message quotes the mode itself.
    const std::vector<Case> cases{
        {"an entry's comment past the central directory", entryComment, kUnzipBadArchive,
         "the comment of entry 2 (200 bytes by its length) runs past the end of the central "
         "directory"},
        {"the archive comment past the end of the file", archiveComment, kUnzipEarlyEnd,
         "the archive ends inside its comment: the end record gives it 100 bytes, the file "
         "holds 0"},
        {"the end record cut short", two.substr(0, two.size() - 5), kUnzipEarlyEnd,
         "the archive ends inside its end record (17 of its 22 bytes are there)"},
        {"the central directory cut off", two.substr(0, two.rfind("PK\x01\x02")),
         kUnzipEarlyEnd, "the archive ends early: its central directory is missing"},
        {"pipe mode on a folder name", folder(0010644), kUnzipSevere,
         "it is marked as a pipe but named as a folder"},
        {"device mode on a folder name", folder(0060644), kUnzipSevere,
         "it is marked as a device but named as a folder"},
        {"socket mode on a folder name", folder(0140755), kUnzipSevere,
         "it is marked as a socket but named as a folder"},
        {"mode bits of no type on a folder name", folder(0170755), kUnzipSevere,
         "it is of no file type by its mode bits (0170755) but named as a folder"},
        {"file mode on a folder name", folder(0100644), kUnzipSevere,
         "it is marked as a file but named as a folder"},
    };
    for (const Case& c : cases) {
        WriteBytes(archive, c.bytes);
        const Outcome outcome = ExpectRefused(c.code, c.label);
        EXPECT_NE(outcome.error.find(c.reason), std::string::npos)
            << c.label << ": " << outcome.error;
    }

    // Four bytes that look like an end record inside data that is no archive: still not a
    // ZIP archive, not one cut short.
    WriteBytes(archive, "<html>PK\x05\x06" + std::string(16, 'x') + std::string("\xFF\x00", 2) +
                            "</html>");
    // The page is built to pass for a truncated archive: 4 signature bytes and 16 of filler put FF
    // 00 where the comment length belongs. That reads as 255 bytes, while 7 remain. A search for
    // the signature alone would answer kUnzipEarlyEnd.
    ExpectRefused(kUnzipNotFound, "an end signature in a page");
}

// On Windows a file answers to its short (8.3) name too: the run lock by that name is still
// the run lock, and the staging folder still the staging folder.
TEST_F(ArchiveChecksTest, RefusesTheProgramsOwnFilesByTheirShortNames) {
#ifndef _WIN32
    GTEST_SKIP() << "names have no short form on this system";
#else
    // Windows gives a short name to a file that exists, so both have to be created before their
    // aliases can be asked for.
    WriteBytes(upgrade / ".morvane-update.lock", "");
    fs::create_directory(upgrade / ".morvane-removed");
    for (const char* own : {".morvane-update.lock", ".morvane-removed"}) {
        const std::wstring path = (upgrade / own).wstring();
        std::wstring buffer(MAX_PATH, L'\0');
        const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), MAX_PATH);
        // The call gives 0 on failure, and the size it needs if the buffer is too small; otherwise
        // the length without the closing NUL. Both bad outcomes skip the test, as there is no
        // alias to try.
        if (length == 0 || length >= MAX_PATH) GTEST_SKIP() << "no short name for " << own;
        buffer.resize(length);
        const std::string alias = Utf8FromPath(fs::path(buffer).filename());
        // A volume without short names hands back the long one. Going on would test the plain
        // reserved name, which RefusesUnsafeNames already does, and the message expected below
        // would not fit.
        if (alias == own) GTEST_SKIP() << "the volume keeps no short names";
        // The lock is a file and is named directly. The other is a folder, so the entry goes
        // inside it, which checks that the alias is recognised as a leading component too.
        const std::string name = std::string(own) == ".morvane-removed" ? alias + "/x.txt" : alias;
        WriteBytes(archive, BuildRawZip({.entries = {Good(), {.name = name, .data = "x"}}}));
        const Outcome outcome = ExpectRefused(kUnzipSevere, own);
        // The code alone would not prove the point, since other name checks also give
        // kUnzipSevere. The text shows that the alias was matched to the file on disk.
        EXPECT_NE(outcome.error.find("is a second name of"), std::string::npos) << outcome.error;
    }
#endif
}

// Every file and folder below root as the disk spells it, "/" between folders and after
// each folder.
std::set<std::string> SpelledBelow(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string name = Utf8FromPath(fs::relative(item.path(), root));
        // Windows separates the parts of a relative path with backslashes; turning them round lets
        // one list of expected names serve both systems.
        std::replace(name.begin(), name.end(), '\\', '/');
        names.insert(item.is_directory() ? name + "/" : name);
    }
    return names;
}

// On Windows "Report" and "REPORT" are one folder, and an archive made there may spell it
// both ways: its entries go into one folder, spelled as the first entry spells it.
TEST_F(ArchiveChecksTest, PutsOneFolderSpelledTwoWaysIntoOneFolder) {
    struct Case {
        const char* label;
        std::vector<std::string> names;
        std::set<std::string> installed;  // what the upgrade folder then holds besides its own
    };
    const std::vector<Case> cases{
        {"two spellings",
         {"Report/a.txt", "REPORT/b.txt"},
         {"Report/", "Report/a.txt", "Report/b.txt"}},
        {"nested folders",
         {"Stampe/Sub/x.txt", "STAMPE/SUB/y.txt", "stampe/sub/Z/w.txt"},
         {"Stampe/", "Stampe/Sub/", "Stampe/Sub/x.txt", "Stampe/Sub/y.txt", "Stampe/Sub/Z/",
          "Stampe/Sub/Z/w.txt"}},
        {"folder entries spelled two ways",
         {"Moduli/", "MODULI/", "moduli/c.txt"},
         {"Moduli/", "Moduli/c.txt"}},
        {"backslashes in one spelling",
         {"Lista\\a.txt", "LISTA/b.txt"},
         {"Lista/", "Lista/a.txt", "Lista/b.txt"}},
    };
    // Taken once, before the first row, so each row must leave the folder as it found it.
    const std::set<std::string> own = SpelledBelow(upgrade);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<RawEntry> entries;
        for (const std::string& name : c.names)
            entries.push_back({.name = name, .data = name.back() == '/' ? "" : "x"});
        WriteBytes(archive, BuildRawZip({.entries = entries}));

        const Outcome outcome = RunExtraction(Options());

        // Stops the test at a failure, because the clean-up below assumes that the row's files
        // were installed.
        ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
        std::set<std::string> expected = own;
        expected.insert(c.installed.begin(), c.installed.end());
        // Whole sets are compared, so a second folder in the other spelling, or a staging folder
        // left behind, fails the test as surely as a missing file.
        EXPECT_EQ(SpelledBelow(upgrade), expected);
        // Clears what the row installed, files first and then the folders. Without this the next
        // row would find more than own and fail. Removing a subfolder that went with its parent
        // does no harm.
        for (const std::string& name : c.installed)
            if (name.back() != '/') fs::remove(upgrade / name);
        for (const std::string& name : c.installed)
            if (name.back() == '/') fs::remove_all(upgrade / name);
    }
}

// Checks the archive against the disk instead of against itself: these archives are sound, and
// what stands at a destination makes them impossible to install. The entry a.txt comes first, so
// its absence afterwards shows that the obstacle stopped the whole installation.
TEST_F(ArchiveChecksTest, RefusesToWriteThroughOrOverWhatIsOnDisk) {
    MORVANE_SKIP_WITHOUT_SYMBOLIC_LINKS();
    struct Case {
        const char* label;
        std::function<void()> plant;
        std::vector<ZipItem> items;
    };
    // A link counts as an obstacle even if it stays inside the upgrade folder. Following the last
    // one would turn Lib/t.dat into Dati/t.dat and overwrite the installed table, a file the
    // archive does not name.
    const std::vector<Case> cases{
        {"a folder where a file goes",
         [&] { fs::create_directories(upgrade / "Report.rpt"); },
         {{"a.txt", "a"}, {"Report.rpt", "report"}}},
        {"a file where a folder is needed",
         [&] { WriteBytes(upgrade / "Lib", "file"); },
         {{"a.txt", "a"}, {"Lib/x.dll", "x"}}},
        {"a file where a folder entry goes",
         [&] { WriteBytes(upgrade / "Lib", "file"); },
         {{"a.txt", "a"}, {"Lib/", ""}}},
        {"a link to a folder outside where a folder is needed",
         [&] { fs::create_directory_symlink(outside, upgrade / "Lib"); },
         {{"a.txt", "a"}, {"Lib/secret.txt", "overwritten"}}},
        {"a link to a folder inside where a folder is needed",
         [&] { fs::create_directory_symlink(upgrade / "Dati", upgrade / "Lib"); },
         {{"a.txt", "a"}, {"Lib/t.dat", "overwritten"}}},
    };
    for (const Case& c : cases) {
        // Removes the previous row's obstacle. For a link, remove_all deletes the link and not the
        // folder it leads to, so outside and Dati keep their contents for the following rows.
        fs::remove_all(upgrade / "Lib");
        fs::remove_all(upgrade / "Report.rpt");
        c.plant();
        WriteZip(archive, c.items);
        ExpectRefused(kUnzipDiskFull, c.label);
    }
}

// The counterpart of the refusals: unusual but legal archives that strict checks could easily turn
// away. Anyone tightening a rule on structure or names should find out here if it goes too far.
TEST_F(ArchiveChecksTest, AcceptsZip64DataDescriptorsFolderOnlyAndEncodedNames) {
    const std::string text = SampleData(50000, 5);
    struct Case {
        const char* label;
        RawArchive archive;
        std::vector<std::pair<std::string, std::string>> files;  // UTF-8 name, content
        std::vector<std::string> folders;
    };
    // With a data descriptor the sizes and the CRC follow the data, so a zero in the local header
    // must not count as a contradiction. The last row mixes two encodings: without the UTF-8 flag,
    // 0x82 is read as code page 437 and becomes C3 A9 on disk.
    const std::vector<Case> cases{
        {"Zip64 records",
         {.entries = {{.name = "z/a.dat", .data = text, .method = 8, .zip64 = true},
                      {.name = "z/b.txt", .data = "stored", .zip64 = true}},
          .zip64End = true},
         {{"z/a.dat", text}, {"z/b.txt", "stored"}},
         {}},
        {"data descriptors",
         {.entries = {{.name = "d/a.dat", .data = text, .method = 8, .dataDescriptor = true},
                      {.name = "d/b.txt", .data = "stored", .dataDescriptor = true}}},
         {{"d/a.dat", text}, {"d/b.txt", "stored"}},
         {}},
        {"folders only",
         {.entries = {{.name = "Solo/"}, {.name = "Solo/Sotto/"}}},
         {},
         {"Solo", "Solo/Sotto"}},
        {"UTF-8 and code page 437 names",
         {.entries = {{.name = "citt\xC3\xA0.txt", .data = "utf8", .flags = kUtf8Flag},
                      {.name = "\x82t\x82.txt", .data = "cp437"}}},
         {{"citt\xC3\xA0.txt", "utf8"}, {"\xC3\xA9t\xC3\xA9.txt", "cp437"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteBytes(archive, BuildRawZip(c.archive));
        const Outcome outcome = RunExtraction(Options());
        EXPECT_EQ(outcome.code, kUnzipOk) << outcome.error;
        for (const auto& [name, content] : c.files)
            // The names are UTF-8; on Windows a narrow path is read in the ANSI code page.
            EXPECT_TRUE(fs::exists(upgrade / Utf8Path(name)) &&
                        ReadBytes(upgrade / Utf8Path(name)) == content)
                << name;
        for (const std::string& folder : c.folders)
            EXPECT_TRUE(fs::is_directory(upgrade / folder)) << folder;
    }

    // An empty archive is read, and installs nothing: not a success, since a package of
    // nothing is a package that went wrong.
    WriteBytes(archive, BuildRawZip({}));
    // Goes through ExpectRefused although the code is a warning, as the same promises hold: an
    // error text, no questions and an unchanged disk.
    ExpectRefused(kUnzipWarning, "empty archive");
}

TEST_F(ArchiveChecksTest, NeverWritesMoreThanAStreamedEntryDeclares) {
    // Beyond the whole-entry limit, so the data is streamed; it holds 4 MiB more than declared.
    const std::string data = SampleData(20u << 20, 6);
    // The lower bits of 16 MiB are zero, so the "or" adds: 16777216 + 12345 = 16789561 bytes. The
    // odd remainder keeps the limit off a round block size, so a writer that checks only whole
    // blocks would overshoot it.
    const std::uint64_t declared = 16u << 20 | 12345;
    WriteBytes(archive,
              BuildRawZip(
                  {.entries = {{.name = "big.dat", .data = data, .method = 8, .size = declared}}}));
    const Snapshot before = Everything();
    RecordingCallbacks callbacks;

    const Outcome outcome = RunExtraction(Options(), callbacks);

    EXPECT_EQ(outcome.code, kUnzipBadArchive) << outcome.error;
    EXPECT_NE(outcome.error.find("big.dat"), std::string::npos);
    EXPECT_EQ(Everything(), before);
    // Without at least one report the loop below would check nothing and pass. It also shows that
    // unpacking had begun before the excess was found.
    ASSERT_FALSE(callbacks.progress.empty());
    for (const auto& [done, total] : callbacks.progress) {
        // The total comes from the declared size, and done may reach but not pass it, though the
        // stream holds about 4 MiB more.
        EXPECT_EQ(total, static_cast<std::int64_t>(declared));
        EXPECT_LE(done, total);
    }
}

// Breaks one installation at two stages, during unpacking and during the moves, then lets it
// succeed. The items mix replaced files, new files, a new folder and a link, so that each kind has
// to be undone.
TEST_F(ArchiveChecksTest, AFailureLeavesTheUpgradeFolderAsItWas) {
    MORVANE_SKIP_WITHOUT_SYMBOLIC_LINKS();
    // An existing link at a file's destination, leading out of the upgrade folder. It is to be
    // replaced as a link and put back as one after a failure; writing through it would change
    // secret.txt.
    fs::create_symlink(outside / "secret.txt", upgrade / "link.dll");
    const std::vector<ZipItem> good{{"PGM.exe", "new program"},
                                    {"Dati/t.dat", "new table"},
                                    {"Dati/nuovo.dat", "new file"},
                                    {"Report/", ""},
                                    {"Report/mese.rpt", "report"},
                                    {"link.dll", "new library"},
                                    {"z.dat", "last"}};
    UnzipOptions options = Options();
    options.obsoleteFiles = {"Uid.set"};

    // Damage in the last entry: found while unpacking, before anything moved.
    std::vector<RawEntry> raw;
    for (const ZipItem& item : good) raw.push_back({.name = item.name, .data = item.data});
    // A wrong CRC on z.dat, the last item, so that the entries before it have unpacked well when
    // the error appears.
    raw.back().crc = 7;
    WriteBytes(archive, BuildRawZip({.entries = raw}));
    Snapshot before = Everything();
    EXPECT_EQ(RunExtraction(options).code, kUnzipBadArchive);
    EXPECT_EQ(Everything(), before);

    // The last destination taken by a folder once everything is unpacked: found while moving,
    // after the files before it were already in place. They all go back.
    WriteZip(archive, good);
    // Taken again because the archive has just been replaced by a sound one; the earlier snapshot
    // belongs to the damaged archive.
    before = Everything();
    RecordingCallbacks callbacks;
    // Uses the progress report as a hook into the extraction. When done equals total the unpacking
    // is complete, and a folder planted at that moment escapes the checks of the disk made
    // earlier, so only the move can run into it.
    callbacks.onProgress = [&](std::int64_t done, std::int64_t total) {
        if (done == total) fs::create_directory(upgrade / "z.dat");
    };
    const Outcome outcome = RunExtraction(options, callbacks);
    EXPECT_EQ(outcome.code, kUnzipDiskFull);
    EXPECT_NE(outcome.error.find("z.dat"), std::string::npos) << outcome.error;
    // The folder is the test's own doing and has to go before the comparison. What is left must
    // match the snapshot without it.
    fs::remove(upgrade / "z.dat");
    EXPECT_EQ(Everything(), before);

    // And with nothing in the way, the same archive installs.
    const Outcome installed = RunExtraction(options);
    ASSERT_EQ(installed.code, kUnzipOk) << installed.error;
    EXPECT_EQ(ReadBytes(upgrade / "link.dll"), "new library");
    // The link itself was replaced by the new library, and the file it used to lead to keeps its
    // content.
    EXPECT_EQ(ReadBytes(outside / "secret.txt"), "keep me");
    // The obsolete file goes only now, with the installation that succeeded; in the two failed
    // runs its deletion was asked for as well.
    EXPECT_FALSE(fs::exists(upgrade / "Uid.set"));
}

}  // namespace
}  // namespace morvane::test
