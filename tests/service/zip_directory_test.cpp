#include "service/zip_directory.h"

#include <gtest/gtest.h>

#include "support/zip_fixture.h"

namespace morvane {
namespace {

using test::MakeZipBytes;
using test::ZipFixtureEntry;
using test::ZipFixtureOptions;

const std::vector<ZipFixtureEntry> kEntries = {{"a.txt", "alpha"}, {"dir/b.bin", "bravo bravo"}};

struct EndCase {
    const char* name;
    std::string archive;
    std::size_t tailBytes;  // 0: the whole archive
    bool reads;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

std::string WithByte(std::string s, std::size_t at, char value) {
    s[at] = value;
    return s;
}

std::vector<EndCase> EndCases() {
    const std::string plain = MakeZipBytes(kEntries);
    const std::string commented = MakeZipBytes(kEntries, {"", "a comment", false});
    const std::string zip64 = MakeZipBytes(kEntries, {"", "", true});
    const std::string prefixed = MakeZipBytes(kEntries, {"STUB", "", false});
    std::string longerComment = commented;
    longerComment.back() = 'X';
    longerComment += "!";  // a byte after the comment the record announces
    std::string zip64Gap = zip64;
    // The Zip64 record claims 4 more bytes of extensible data than lie before the locator.
    zip64Gap[zip64.size() - 22 - 20 - 56 + 4] = char(48);
    return {
        {"plain", plain, 0, true},
        {"with a comment", commented, 0, true},
        {"Zip64 end records", zip64, 0, true},
        {"end records in the last bytes only", plain, 22, true},
        {"a comment longer than announced", longerComment, 0, false},
        {"end record not within the tail", commented, 20, false},
        {"Zip64 record that does not end at its locator", zip64Gap, 0, false},
        {"a stub before the entries", prefixed, 0, true},
        {"another disk", WithByte(plain, plain.size() - 22 + 4, 1), 0, false},
        {"directory size one too small", WithByte(plain, plain.size() - 22 + 12,
                                                 char(plain[plain.size() - 22 + 12] - 1)), 0,
         false},
        {"no end record", plain.substr(0, plain.size() - 1), 0, false},
    };
}

class ZipEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ZipEndTest, ReadsOnlyEndRecordsThatFitTogether) {
    const EndCase& c = GetParam();
    const std::size_t tail = c.tailBytes == 0 ? c.archive.size() : c.tailBytes;
    std::string why;
    const auto end = ParseZipEnd(std::string_view(c.archive).substr(c.archive.size() - tail),
                                 c.archive.size(), why);
    ASSERT_EQ(end.has_value(), c.reads) << why;
    if (!end) {
        EXPECT_FALSE(why.empty());
        return;
    }
    EXPECT_EQ(end->entryCount, 2u);
    const auto entries = ParseCentralDirectory(
        std::string_view(c.archive).substr(end->directoryOffset, end->directorySize),
        end->entryCount, why);
    ASSERT_TRUE(entries) << why;
    EXPECT_EQ((*entries)[1].name, "dir/b.bin");
    EXPECT_EQ((*entries)[1].crc, test::Crc32("bravo bravo"));
    EXPECT_EQ((*entries)[1].compressedSize, 11u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipEndTest, ::testing::ValuesIn(EndCases()));

TEST(CentralDirectoryTest, RefusesADirectoryThatDoesNotHoldExactlyItsEntries) {
    const std::string archive = MakeZipBytes(kEntries);
    std::string why;
    const auto end = ParseZipEnd(archive, archive.size(), why);
    ASSERT_TRUE(end) << why;
    const std::string directory = archive.substr(end->directoryOffset, end->directorySize);
    EXPECT_TRUE(ParseCentralDirectory(directory, 2, why));
    EXPECT_FALSE(ParseCentralDirectory(directory, 1, why));  // bytes after the last entry
    EXPECT_FALSE(ParseCentralDirectory(directory, 3, why));
    EXPECT_FALSE(ParseCentralDirectory(directory.substr(0, directory.size() - 1), 2, why));
    // A huge count is refused before anything is reserved for it.
    EXPECT_FALSE(ParseCentralDirectory(directory, 1u << 31, why));
}

TEST(CentralDirectoryTest, TakesSizesAndOffsetFromTheZip64Field) {
    std::string zip64Field;
    test::PutLe(zip64Field, 1, 2);
    test::PutLe(zip64Field, 24, 2);
    test::PutLe(zip64Field, 5000000000ull, 8);  // uncompressed
    test::PutLe(zip64Field, 4900000000ull, 8);  // compressed
    test::PutLe(zip64Field, 7, 8);              // offset
    std::string record;
    test::PutLe(record, 0x02014b50, 4);
    test::PutLe(record, 45, 2);
    test::PutLe(record, 45, 2);
    test::PutLe(record, 0, 2);
    test::PutLe(record, 8, 2);
    test::PutLe(record, 0, 4);
    test::PutLe(record, 0x12345678, 4);
    test::PutLe(record, 0xffffffffu, 4);
    test::PutLe(record, 0xffffffffu, 4);
    test::PutLe(record, 1, 2);
    test::PutLe(record, zip64Field.size(), 2);
    test::PutLe(record, 0, 2);
    test::PutLe(record, 0, 2);
    test::PutLe(record, 0, 2);
    test::PutLe(record, 0, 4);
    test::PutLe(record, 0xffffffffu, 4);
    record += "x" + zip64Field;
    std::string why;
    const auto entries = ParseCentralDirectory(record, 1, why);
    ASSERT_TRUE(entries) << why;
    EXPECT_EQ((*entries)[0].uncompressedSize, 5000000000ull);
    EXPECT_EQ((*entries)[0].compressedSize, 4900000000ull);
    EXPECT_EQ((*entries)[0].localOffset, 7u);
    // Without the field the entry cannot be read.
    std::string bare = record.substr(0, 46) + "x";
    bare[30] = 0;
    EXPECT_FALSE(ParseCentralDirectory(bare, 1, why));
}

}  // namespace
}  // namespace morvane
