#include "core/code_page.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(Cp1252ToUtf8, DecodesTheRangeWhereTheCodePageDiffersFromLatin1) {
    std::string bytes;
    for (int b = 0x80; b <= 0x9F; ++b) bytes += static_cast<char>(b);
    // 0x81, 0x8D, 0x8F, 0x90 and 0x9D are undefined in Windows-1252.
    const std::string expected =
        "\u20AC\uFFFD\u201A\u0192\u201E\u2026\u2020\u2021"
        "\u02C6\u2030\u0160\u2039\u0152\uFFFD\u017D\uFFFD"
        "\uFFFD\u2018\u2019\u201C\u201D\u2022\u2013\u2014"
        "\u02DC\u2122\u0161\u203A\u0153\uFFFD\u017E\u0178";
    EXPECT_EQ(Cp1252ToUtf8(bytes), expected);
}

TEST(Cp1252ToUtf8, DecodesSingleBytes) {
    const struct {
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"ABCD 1234,./", "ABCD 1234,./"},
        {"", ""},
        {std::string(1, '\0'), std::string(1, '\0')},
        {"\x7F", "\x7F"},
        {"\x80", "\u20AC"},
        {"\xA0", "\u00A0"},
        {"\xE0\xE8\xE9\xEC\xF2\xF9", "\u00E0\u00E8\u00E9\u00EC\u00F2\u00F9"},
        {"\xC0\xC8", "\u00C0\u00C8"},
        {"\xFF", "\u00FF"},
        {"Citt\xE0 \x80 5", "Citt\u00E0 \u20AC 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(Cp1252ToUtf8(c.bytes), c.utf8) << c.bytes;
}

TEST(Utf8ToCp1252, IsTheInverseForEveryDefinedByte) {
    for (int b = 0; b < 256; ++b) {
        if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
        const std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(byte)), byte) << b;
    }
}

TEST(Utf8ToCp1252, MarksWhatTheCodePageLacksAndMalformedText) {
    const struct {
        const char* name;
        std::string utf8;
        std::string bytes;
    } cases[] = {
        {"accented", "Perch\u00E9", "Perch\xE9"}, {"euro", "\u20AC", "\x80"},
        {"not in the code page", "\u65E5", "?"},  {"four-byte form", "\U0001F600", "?"},
        {"replacement character", "\uFFFD", "?"}, {"C1 control", "\u0081", "?"},
        {"truncated form", "\xC3", "?"},          {"bad continuation", "\xC3\x28", "?("},
        {"stray continuation", "\x80", "?"},      {"overlong slash", "\xC0\xAF", "??"},
        {"surrogate", "\xED\xA0\x80", "???"},     {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"mixed", "a\u00E8\u65E5b", "a\xE8?b"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1252(c.utf8), c.bytes) << c.name;
}

}  // namespace
}  // namespace morvane
