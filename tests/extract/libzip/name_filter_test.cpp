#include "extract/libzip/name_filter.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(NameFilterTest, MatchesWildcardsOnWholeNames) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"PGM.exe", "PGM.exe", true},
        {"pgm.exe", "PGM.exe", false},  // letter case counts, as the options ask
        {"*", "Dati/t.dat", true},      // "*" crosses folders
        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"Dati/*", "Dati/Report/mese.rpt", true},
        {"Dati/*", "Altro/t.dat", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"*a", "aaa", true},
        {"[abc]x", "bx", true},
        {"[!abc]x", "bx", false},
        {"[!abc]x", "dx", true},
        {"[a-c]x", "cx", true},
        {"[a-c]x", "dx", false},
        {"[]]", "]", true},
        {"a[", "a[", true},  // an unclosed set is a plain character
        {"", "", false},
        {"", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " on " << c.name;
}

TEST(NameFilterTest, SelectsByIncludeThenExclude) {
    EXPECT_TRUE(IsSelected("a.txt", {}, {}));
    EXPECT_TRUE(IsSelected("a.txt", {"*.dat", "*.txt"}, {}));
    EXPECT_FALSE(IsSelected("a.txt", {"*.dat"}, {}));
    EXPECT_FALSE(IsSelected("a.txt", {"*.txt"}, {"a*"}));
    EXPECT_TRUE(IsSelected("a.txt", {}, {""}));
    EXPECT_FALSE(IsSelected("a.txt", {""}, {}));
}

}  // namespace
}  // namespace morvane
