#include "extract/libzip/entry_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

// The unsafe names are tried on real archives (archive_checks_test); these are the names a
// package does use, which must never be taken for unsafe ones.
TEST(EntryNameTest, AcceptsTheNamesPackagesUse) {
    const std::vector<std::string> names{
        "PGM.exe",
        "Dati/",
        "Dati/Report/mese.rpt",
        "citt\xC3\xA0.txt",
        ".hidden",
        "file.tar.gz",
        "CONFIG.SYS",
        "COM10.txt",
        "COM0.txt",
        "LPT0",
        "LPT",
        "NULL",
        "AUXILIARY.dat",
        "CON_.txt",
        "Dati/x.CON",
        "C",
        "C.txt",
        "Novit\xC3\xA0/Citt\xC3\xA0.rpt",
        "console.log",
        "nully.d/x",
        "a b.txt",
        "Dati/..a",
        "..a/b",
        "x-y_z(1).txt",
        std::string(255, 'n'),
        "Dati/" + std::string(255, 'n'),
        // The program's own names are kept at the top of the upgrade folder only.
        "Dati/.morvane-update.lock",
        "Dati/.morvane-staging/0",
        ".morvane",
        "morvane-update.lock",
        "x.morvane-staging",
    };
    for (const std::string& name : names) EXPECT_EQ(UnsafeNameReason(name, name), "") << name;
}

// A name component may be as long as the file system that writes it allows: NTFS counts 255
// UTF-16 units, the Linux file systems 255 bytes of UTF-8.
TEST(EntryNameTest, LimitsAComponentAsTheFileSystemThatWritesItCountsIt) {
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::string e = "\xC3\xA8";          // è: one unit, two bytes
    const std::string face = "\xF0\x9F\x98\x80";  // 😀: two units, four bytes
    struct Case {
        const char* label;
        std::string name;
        bool onWindows;  // taken where the file is written on Windows
        bool onLinux;
    };
    const std::vector<Case> cases{
        {"256 letters", std::string(256, 'n'), false, false},
        {"255 bytes of accents and a letter", times(e, 127) + "n", true, true},
        {"128 accents, 256 bytes", times(e, 128), true, false},
        {"255 accents", times(e, 255), true, false},
        {"256 accents", times(e, 256), false, false},
        {"255 units with pairs of surrogates", times(face, 127) + "n", true, false},
        {"256 units with pairs of surrogates", times(face, 128), false, false},
        {"a folder of 200 accents", "Dati/" + times(e, 200) + "/x.txt", true, false},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        const bool taken = c.onWindows;
        const char* units = "255 UTF-16 units";
#else
        const bool taken = c.onLinux;
        const char* units = "255 bytes";
#endif
        const std::string reason = UnsafeNameReason(c.name, c.name);
        if (taken)
            EXPECT_EQ(reason, "") << c.label;
        else
            EXPECT_EQ(reason, std::string("a component is longer than ") + units) << c.label;
    }
}

TEST(EntryNameTest, FoldsLetterCaseAsWindowsComparesNames) {
    struct Case {
        std::string a;
        std::string b;
        bool same;
    };
    const std::vector<Case> cases{
        {"Readme.TXT", "README.txt", true},
        {"citt\xC3\xA0", "CITT\xC3\x80", true},            // à À
        {"\xC3\xA6r\xC3\xB8", "\xC3\x86R\xC3\x98", true},  // æø ÆØ
        {"\xC5\x82\xC3\xB3"
         "d\xC5\xBA",
         "\xC5\x81\xC3\x93"
         "D\xC5\xB9",
         true},                                          // łódź ŁÓDŹ
        {"\xCF\x89", "\xCE\xA9", true},                  // ω Ω
        {"\xD0\xB4\xD1\x91", "\xD0\x94\xD0\x81", true},  // дё ДЁ
        {"\xC3\x97", "\xC3\xB7", false},                 // × and ÷ are no pair
        {"stra\xC3\x9F"
         "e",
         "STRASSE", false},  // NTFS keeps ß apart from SS
        {"a.txt", "b.txt", false},
        {"a\xFF", "A\xFF", true},  // stray bytes kept as they are
    };
    for (const Case& c : cases)
        EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace morvane
