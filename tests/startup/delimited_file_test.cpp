#include "startup/delimited_file.h"

#include <gtest/gtest.h>

#include <random>

#include "support/scratch_folder.h"

namespace morvane {
namespace {

using Fields = std::vector<std::string>;

struct DelimitedCase {
    const char* name;
    std::string content;
    std::size_t maxFields;
    Fields expected;
};

TEST(ParseDelimitedFields, ReadsTheHostsTextForm) {
    const DelimitedCase cases[] = {
        {"unquoted", "a,b,c\r\n", 18, {"a", "b", "c"}},
        {"quoted", "\"a\",\"b\"\r\n", 18, {"a", "b"}},
        {"comma inside quotes", "\"C:\\Morvane,1\",x\r\n", 18, {"C:\\Morvane,1", "x"}},
        {"blanks around unquoted dropped", "  a  ,\tb\t, c d \r\n", 18, {"a", "b", "c d"}},
        {"blanks inside quotes kept", "  \" a \" ,b\r\n", 18, {" a ", "b"}},
        {"empty quoted field", "\"\",x\r\n", 18, {"", "x"}},
        {"CR LF ends fields", "a\r\nb\r\nc\r\n", 18, {"a", "b", "c"}},
        {"LF ends fields", "a\nb\nc\n", 18, {"a", "b", "c"}},
        {"lone CR ends fields", "a\rb\rc", 18, {"a", "b", "c"}},
        {"no final line end", "a,b", 18, {"a", "b"}},
        {"empty file", "", 18, {}},
        {"only a line end", "\r\n", 18, {}},
        {"only blanks", "   \t ", 18, {}},
        {"blank lines hold no field", "a\r\n\r\n  \r\nb\r\n", 18, {"a", "b"}},
        {"comma before line end gives an empty field", "a,\r\nb\r\n", 18, {"a", "", "b"}},
        {"comma at end of file gives an empty field", "a,", 18, {"a", ""}},
        {"empty fields between commas", "a,,,b", 18, {"a", "", "", "b"}},
        {"at most maxFields", "a,b,c,d\r\n", 2, {"a", "b"}},
        {"no field wanted", "a,b\r\n", 0, {}},
        {"quote left open ends with its line", "\"abc,def\r\nx\r\n", 18, {"abc,def", "x"}},
        {"text after the closing quote dropped", "\"ab\"cd,e\r\n", 18, {"ab", "e"}},
        {"quote inside an unquoted value kept", "ab\"c,d\r\n", 18, {"ab\"c", "d"}},
        {"code page bytes kept", "\"Citt\xE0\",\xC8\r\n", 18, {"Citt\xE0", "\xC8"}},
        {"NUL and high bytes are data",
         std::string("\x00\xFF,\x01", 4),
         18,
         {std::string("\x00\xFF", 2), "\x01"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDelimitedFields(c.content, c.maxFields), c.expected) << c.name;
    }
}

TEST(ParseDelimitedFields, FindsFieldsAtTheirPlacesInAWorkspaceRecord) {
    // 18 fields on one line, strings quoted and a number bare, as the host writes them.
    const std::string line =
        "\"Morvane\",\"3.0\",\"C:\\Morvane\",\"\",1,\"Ditta, S.p.A.\",\"D:\\Lavoro\","
        "\"8\",\"9\",\"10\",\"11\",\"12\",\"13\",\"14\",\"15\",\"16\",\"17\",\"18\",\"19\"\r\n";
    const Fields fields = ParseDelimitedFields(line, 18);
    ASSERT_EQ(fields.size(), 18u);
    EXPECT_EQ(fields[2], "C:\\Morvane");
    EXPECT_EQ(fields[3], "");
    EXPECT_EQ(fields[4], "1");
    EXPECT_EQ(fields[5], "Ditta, S.p.A.");
    EXPECT_EQ(fields[6], "D:\\Lavoro");
    EXPECT_EQ(fields[17], "18");
}

TEST(ParseDelimitedFields, SurvivesBinaryGarbage) {
    std::mt19937 random(20101026);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 50; ++round) {
        std::string garbage(1 + round * 97, '\0');
        for (char& c : garbage) c = static_cast<char>(byte(random));
        const Fields fields = ParseDelimitedFields(garbage, 18);
        EXPECT_LE(fields.size(), 18u);
        // A line end always ends a field, quoted or not.
        for (const auto& field : fields) {
            EXPECT_EQ(field.find_first_of("\r\n"), std::string::npos);
            EXPECT_LE(field.size(), garbage.size());
        }
    }
}

TEST(ReadWholeFile, ReadsEveryByteAndFailsOnWhatIsNoFile) {
    test::ScratchFolder folder;
    const auto file = folder.path() / "Workspace.set";
    const std::string bytes("a,\"b\"\r\n\x00\xFF\r\n", 11);
    test::WriteBytes(file, bytes);
    EXPECT_EQ(ReadWholeFile(file.string()), bytes);

    test::WriteBytes(folder.path() / "empty.set", "");
    EXPECT_EQ(ReadWholeFile((folder.path() / "empty.set").string()), std::string());

    EXPECT_EQ(ReadWholeFile((folder.path() / "missing.set").string()), std::nullopt);
    EXPECT_EQ(ReadWholeFile(folder.text()), std::nullopt);
}

TEST(ReadWholeFile, ReadsAFileLargerThanOneBuffer) {
    test::ScratchFolder folder;
    const auto file = folder.path() / "large.set";
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += std::to_string(i) + ",";
    test::WriteBytes(file, bytes);
    EXPECT_EQ(ReadWholeFile(file.string()), bytes);
}

}  // namespace
}  // namespace morvane
