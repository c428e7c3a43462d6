// The names entries are installed under: an archive written on Windows stores a name in the DOS
// code page, often with the UTF-8 name beside it in a Unicode Path field; other tools flag
// UTF-8 names, use "\" between folders or begin every name with "./".

#include "extract/libzip/stored_name.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <set>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include "core/code_page.h"
#include "extract/libzip/entry_name.h"
#include "zip_fixtures.h"

namespace morvane::test {
namespace {

constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kNtfsHost = 0x0A14;
constexpr std::uint16_t kFatHost = 0x0014;
constexpr std::uint16_t kUnixHost = 0x0314;

// "Città.rpt" as Windows tools store it: à is 0x85 in code page 437.
const std::string kCittaCp437 = "Citt\x85.rpt";
const std::string kCitta = "Citt\xC3\xA0.rpt";

// Every file below root, by its UTF-8 name relative to root.
std::set<std::string> FilesBelow(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file()) {
            // "/" between folders on every system, as the entries name them.
            std::string name = Utf8FromPath(fs::relative(item.path(), root));
            std::replace(name.begin(), name.end(), '\\', '/');
            names.insert(name);
        }
    return names;
}

TEST_F(ExtractionTest, InstallsEachEntryUnderTheNameUnzipGivesIt) {
    const std::string both = UnicodePathField(kCittaCp437, kCitta);
    struct Case {
        const char* label;
        RawEntry entry;
        std::string installedAs;  // UTF-8
    };
    const std::vector<Case> cases{
        {"Unicode Path field beside a code page 437 name",
         {.name = kCittaCp437,
          .versionMadeBy = kNtfsHost,
          .centralExtra = both,
          .localExtra = both},
         kCitta},
        {"Unicode Path field in the central directory only",
         {.name = kCittaCp437, .versionMadeBy = kFatHost, .centralExtra = both},
         kCitta},
        // A character the DOS code page lacks is stored as "_"; only the field has it.
        {"Unicode Path field with a letter the stored name lacks",
         {.name = "Prezzi_.txt",
          .versionMadeBy = kNtfsHost,
          .centralExtra = UnicodePathField("Prezzi_.txt", "Prezzi\xE2\x82\xAC.txt")},
         "Prezzi\xE2\x82\xAC.txt"},
        {"Unicode Path field of a file in a folder",
         {.name = "Novit\x85\\Dati.txt",
          .versionMadeBy = kNtfsHost,
          .centralExtra = UnicodePathField("Novit\x85\\Dati.txt", "Novit\xC3\xA0\\Dati.txt")},
         "Novit\xC3\xA0/Dati.txt"},
        // The field was written for another name: the archive was renamed by a tool that
        // knew nothing of it.
        {"Unicode Path field whose CRC is another name's",
         {.name = kCittaCp437,
          .versionMadeBy = kNtfsHost,
          .centralExtra = UnicodePathField(kCittaCp437, "Altro.rpt", false)},
         kCitta},
        {"Unicode Path field that is not UTF-8",
         {.name = kCittaCp437,
          .versionMadeBy = kNtfsHost,
          .centralExtra = UnicodePathField(kCittaCp437, "Altro\xFF.rpt")},
         kCitta},
        {"UTF-8 flag", {.name = kCitta, .flags = kUtf8Flag, .versionMadeBy = kUnixHost}, kCitta},
        {"UTF-8 without the flag, as tools on Unix store it",
         {.name = kCitta, .versionMadeBy = kUnixHost},
         kCitta},
        {"code page 437 from an NTFS host",
         {.name = kCittaCp437, .versionMadeBy = kNtfsHost},
         kCitta},
        {"code page 437 from a FAT host", {.name = kCittaCp437, .versionMadeBy = kFatHost}, kCitta},
        {"backslashes between folders",
         {.name = "Dati\\Report\\mese.rpt", .versionMadeBy = kFatHost},
         "Dati/Report/mese.rpt"},
        // IZArc writes "\" in the central directory and "/" in the local header.
        {"backslashes in the central directory, slashes in the local header",
         {.name = "Dati\\Report\\mese.rpt",
          .localName = "Dati/Report/mese.rpt",
          .versionMadeBy = kNtfsHost},
         "Dati/Report/mese.rpt"},
        {"slashes in the central directory, backslashes in the local header",
         {.name = "Dati/mese.rpt", .localName = "Dati\\mese.rpt", .versionMadeBy = kFatHost},
         "Dati/mese.rpt"},
        {"a leading ./", {.name = "./Dati/t.dat"}, "Dati/t.dat"},
        {"a leading .\\", {.name = ".\\Dati\\t.dat"}, "Dati/t.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(upgrade);
        RawEntry entry = c.entry;
        entry.data = c.label;
        WriteBytes(archive, BuildRawZip({.entries = {entry}}));

        const Outcome outcome = RunExtraction(Options());

        ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
        EXPECT_EQ(FilesBelow(upgrade), std::set<std::string>{c.installedAs});
        EXPECT_EQ(ReadBytes(upgrade / PathFromUtf8(c.installedAs)), c.label);
    }
}

TEST_F(ExtractionTest, TakesBsdtarsRootFolderEntryForTheTargetItself) {
    WriteBytes(archive, BuildRawZip({.entries = {{.name = "./"},
                                                 {.name = "./Dati/"},
                                                 {.name = "./Dati/t.dat", .data = "t"},
                                                 {.name = "./PGM.exe", .data = "p"}}}));

    const Outcome outcome = RunExtraction(Options());

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    EXPECT_EQ(FilesBelow(upgrade), (std::set<std::string>{"Dati/t.dat", "PGM.exe", "Uid.set"}));

    // A root folder and nothing else is an archive of nothing.
    WriteBytes(archive, BuildRawZip({.entries = {{.name = "./"}}}));
    EXPECT_EQ(RunExtraction(Options()).code, kUnzipWarning);
}

TEST_F(ExtractionTest, ReadsEveryLetterOfCodePage437AsTheZipLibraryDoes) {
    // The program's reading of each name is held against libzip's, which reads such names in
    // code page 437: a letter read otherwise fails the archive. Names of 32 letters each, to
    // keep their components short.
    std::vector<RawEntry> entries;
    for (int first = 0x80; first < 0x100; first += 32) {
        std::string name = "cp" + std::to_string(first) + "-";
        for (int b = first; b < first + 32; ++b) name += static_cast<char>(b);
        entries.push_back({.name = name + ".txt", .data = name, .versionMadeBy = kNtfsHost});
    }
    WriteBytes(archive, BuildRawZip({.entries = entries}));

    const Outcome outcome = RunExtraction(Options());

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    // The accented letters of Italian names, by their code page 437 bytes.
    EXPECT_EQ(Cp437ToUtf8("\x85\x8A\x82\x8D\x95\x97\x90"),
              "\xC3\xA0\xC3\xA8\xC3\xA9\xC3\xAC\xC3\xB2\xC3\xB9\xC3\x89");
    EXPECT_EQ(Cp437ToUtf8("\xE1\xF8\x9C\xFF"), "\xC3\x9F\xC2\xB0\xC2\xA3\xC2\xA0");
}

// Windows tools on the operators' workstations write names without a UTF-8 flag in the OEM
// code page 850. Its lower-case accents are those of 437; its capitals are not: "È" is 0xD4
// there, "╘" in 437.
TEST_F(ExtractionTest, ReadsUnflaggedNamesInTheWorkstationsOemCodePage) {
#ifdef _WIN32
    if (GetOEMCP() != 850)
        GTEST_SKIP() << "the system's OEM code page is " << GetOEMCP()
                     << ", not the 850 of the workstations; the conversion test covers it";
#endif
    struct Case {
        const char* label;
        RawEntry entry;
        std::string installedAs;  // UTF-8
    };
    const std::vector<Case> cases{
        {"an accented capital", {.name = "PERCH\xD4.txt", .versionMadeBy = kNtfsHost},
         "PERCH\xC3\x88.txt"},
        {"capitals in a folder and a file",
         {.name = "CITT\xB7\\NOVIT\xB7.RPT", .versionMadeBy = kFatHost},
         "CITT\xC3\x80/NOVIT\xC3\x80.RPT"},
        {"capitals beside lower-case accents",
         {.name = "\x90\x82\xD4\x8A\xE3\x95\xEB\x97.txt", .versionMadeBy = kNtfsHost},
         "\xC3\x89\xC3\xA9\xC3\x88\xC3\xA8\xC3\x92\xC3\xB2\xC3\x99\xC3\xB9.txt"},
        // The field's UTF-8 name still counts over the stored bytes, in whatever code page.
        {"a Unicode Path field beside the name",
         {.name = "PERCH\xD4.txt",
          .versionMadeBy = kNtfsHost,
          .centralExtra = UnicodePathField("PERCH\xD4.txt", "Perch\xC3\xA9.txt")},
         "Perch\xC3\xA9.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(upgrade);
        RawEntry entry = c.entry;
        entry.data = c.label;
        WriteBytes(archive, BuildRawZip({.entries = {entry}}));

        const Outcome outcome = RunExtraction(Options());

        ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
        EXPECT_EQ(FilesBelow(upgrade), std::set<std::string>{c.installedAs});
    }

    // One name in capitals, one in small letters: one file on Windows, so refused here too.
    WriteBytes(archive,
               BuildRawZip({.entries = {{.name = "PERCH\xD4.txt", .data = "1"},
                                        {.name = "perch\x8A.txt", .data = "2"}}}));
    EXPECT_EQ(RunExtraction(Options()).code, kUnzipSevere);
}

// The conversions themselves, against the system's (on Windows) or iconv's tables.
TEST(OemCodePageTest, ConvertsEveryByteAsTheSystemsTablesDo) {
    const struct {
        const char* bytes;
        const char* cp850;
        const char* cp437;
    } letters[] = {
        {"\xD4", "\xC3\x88", "\xE2\x95\x98"},  // È, ╘
        {"\xB7", "\xC3\x80", "\xE2\x95\x96"},  // À, ╖
        {"\xDE", "\xC3\x8C", "\xE2\x96\x90"},  // Ì, ▐
        {"\xE3", "\xC3\x92", "\xCF\x80"},       // Ò, π
        {"\xEB", "\xC3\x99", "\xCE\xB4"},       // Ù, δ
        {"\x90", "\xC3\x89", "\xC3\x89"},       // É in both
        {"\x8A", "\xC3\xA8", "\xC3\xA8"},       // è in both
        {"\x85", "\xC3\xA0", "\xC3\xA0"},       // à in both
    };
    for (const auto& l : letters) {
        EXPECT_EQ(OemToUtf8(l.bytes, 850), l.cp850) << l.cp850;
        EXPECT_EQ(OemToUtf8(l.bytes, 437), l.cp437) << l.cp437;
        EXPECT_EQ(Cp437ToUtf8(l.bytes), l.cp437) << l.cp437;
    }
#ifdef _WIN32
    EXPECT_EQ(OemCodePage(), GetOEMCP());
#else
    EXPECT_EQ(OemCodePage(), 850u);
    for (const char* page : {"CP850", "CP437"}) {
        iconv_t converter = iconv_open("UTF-8", page);
        ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1)) << page;
        for (int b = 0x80; b < 0x100; ++b) {
            char in = static_cast<char>(b);
            char out[8] = {};
            char* inPtr = &in;
            char* outPtr = out;
            std::size_t inLeft = 1;
            std::size_t outLeft = sizeof out;
            ASSERT_NE(iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft),
                      static_cast<std::size_t>(-1));
            const std::string expected(out, outPtr);
            const std::string byte(1, in);
            EXPECT_EQ(std::string(page) == "CP850" ? OemToUtf8(byte, 850) : Cp437ToUtf8(byte),
                      expected)
                << page << " byte " << b;
        }
        iconv_close(converter);
    }
#endif
}

TEST_F(ExtractionTest, NamesEntriesOnceEncodedInTheRecordAndTheQuestion) {
    // The record writes the program's code page as UTF-8: the reason must come in that code
    // page for the name to reach the record as written.
    const std::string both = UnicodePathField(kCittaCp437, kCitta);
    WriteBytes(archive, BuildRawZip({.entries = {{.name = kCittaCp437,
                                                  .data = "x",
                                                  .centralExtra = both,
                                                  .localExtra = both,
                                                  .crc = 1}}}));
    const Outcome failed = RunExtraction(Options());
    ASSERT_EQ(failed.code, kUnzipBadArchive);
    EXPECT_NE(Cp1252ToUtf8(failed.error).find("\"" + kCitta + "\""), std::string::npos)
        << Cp1252ToUtf8(failed.error);

    // The replace question is shown in the window's code page.
    WriteBytes(
        archive,
        BuildRawZip(
            {.entries = {
                 {.name = kCittaCp437, .data = "x", .centralExtra = both, .localExtra = both}}}));
    WriteBytes(upgrade / PathFromUtf8(kCitta), "old");
    UnzipOptions options = Options();
    options.overwriteFiles = false;
    RecordingCallbacks callbacks;
    ASSERT_EQ(RunExtraction(options, callbacks).code, kUnzipOk);
    ASSERT_EQ(callbacks.replaceAsked.size(), 1u);
    EXPECT_EQ(callbacks.replaceAsked[0], options.targetDir + "Citt\xE0.rpt");
}

}  // namespace
}  // namespace morvane::test
