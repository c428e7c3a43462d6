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
    };
    for (const std::string& name : names) EXPECT_EQ(UnsafeNameReason(name, name), "") << name;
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
