#include "core/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch_folder.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
fs::path FromUtf8(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
#endif

// File names as the host writes them (Windows-1252 bytes) and as the file system shows them.
const struct {
    const char* name;
    const char* text;
    const char* utf8;
} kNames[] = {
    {"plain", "GESTIONE.EXE", "GESTIONE.EXE"},
    {"accented", "Citt\xE0 \xE8.exe", "Citt\u00E0 \u00E8.exe"},
    {"where Windows-1252 is not Latin-1", "Prezzi \x80 \x93" "A\x94 \x8A.dat",
     "Prezzi \u20AC \u201CA\u201D \u0160.dat"},
};

TEST(PathFromText, NamesTheFileTheHostNamesWithTheSameText) {
    test::ScratchFolder folder;
    for (const auto& c : kNames) {
        const fs::path named = PathFromText(TextFromPath(folder.path()) + kSeparator + c.text);
#ifdef _WIN32
        // A Windows file name is Unicode: the host's bytes must become the same characters.
        const fs::path created = folder.path() / FromUtf8(c.utf8);
        test::WriteBytes(created, c.name);
        EXPECT_TRUE(fs::exists(named)) << c.name;
        EXPECT_EQ(named.filename(), created.filename()) << c.name;
#else
        // Linux names files with bytes: the host's text is the name itself.
        EXPECT_EQ(named.filename().native(), c.text) << c.name;
#endif
    }
}

TEST(TextFromPath, GivesBackTheHostsText) {
    for (const auto& c : kNames) {
        EXPECT_EQ(TextFromPath(PathFromText(c.text)), c.text) << c.name;
#ifdef _WIN32
        // The folder the program is started in comes from the file system, not from the host's
        // files, and must read as the same text.
        EXPECT_EQ(TextFromPath(FromUtf8(c.utf8)), c.text) << c.name;
#endif
    }
}

}  // namespace
}  // namespace morvane
