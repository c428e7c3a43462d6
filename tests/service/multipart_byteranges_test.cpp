/*
 * Checks the reading of multipart/byteranges replies: first the boundary in the Content-Type, then
 * the body. The body cases are built with Part, fed to a new parser in three piece sizes, and
 * gathered by the receiver into a map from offset to bytes. A body counts as good only if Feed
 * keeps returning true and Finished holds afterwards.
 */
#include "service/multipart_byteranges.h"

#include <gtest/gtest.h>

#include <map>

namespace morvane {
namespace {

TEST(MultipartBoundaryTest, ReadsTheBoundaryOfAByterangesReplyOnly) {
    // The media type is matched without regard to case, quotes around the boundary are taken off,
    // and a parameter before it is skipped. An empty boundary gives nullopt, just as a missing one
    // does.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"multipart/byteranges; boundary=00000000001", "00000000001"},
        {"Multipart/Byteranges;boundary=\"a b\"", "a b"},
        {"multipart/byteranges; charset=x; boundary=zz", "zz"},
        {"multipart/byteranges", std::nullopt},
        {"multipart/mixed; boundary=zz", std::nullopt},
        {"application/zip", std::nullopt},
        {"multipart/byteranges; boundary=", std::nullopt},
        {"multipart/byteranges; boundary=\"\"", std::nullopt},
    };
    for (const auto& [type, boundary] : cases) EXPECT_EQ(MultipartBoundary(type), boundary) << type;
}

struct MultipartCase {
    const char* name;
    std::string body;
    bool good;                                  // read to its closing delimiter
    std::map<std::uint64_t, std::string> data;  // offset -> bytes, for a good body
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MultipartCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const MultipartCase& c, std::ostream* out) { *out << c.name; }

// The CRLF at the front belongs to the delimiter, not to the data before it, so parts can be
// strung together as they are. The caller adds the closing delimiter.
std::string Part(const std::string& range, const std::string& data) {
    return "\r\n--B\r\nContent-Type: application/zip\r\nContent-Range: bytes " + range +
           "\r\n\r\n" + data;
}

std::vector<MultipartCase> Cases() {
    const std::string two = Part("0-3/100", "abcd") + Part("50-51/100", "xy") + "\r\n--B--\r\n";
    // The announced length decides where data ends: 0-8/9 covers nine bytes, exactly the
    // delimiter's text here, so they count as data. In 0-1/10 with "abc" the c stands where a
    // delimiter must begin, and the reading fails.
    return {
        {"two parts as nginx sends them", two, true, {{0, "abcd"}, {50, "xy"}}},
        {"a preamble and an epilogue",
         "preamble text" + two + "epilogue", true, {{0, "abcd"}, {50, "xy"}}},
        {"the delimiter first, without a line end before it",
         two.substr(2), true, {{0, "abcd"}, {50, "xy"}}},
        {"blanks after the delimiter",
         "\r\n--B  \r\nContent-Range: bytes 5-5/9\r\n\r\nq\r\n--B--", true, {{5, "q"}}},
        {"data holding the delimiter's text",
         Part("0-8/9", "\r\n--B--\r\n") + "\r\n--B--", true, {{0, "\r\n--B--\r\n"}}},
        {"a part without a Content-Range",
         "\r\n--B\r\nContent-Type: x\r\n\r\nabcd\r\n--B--", false, {}},
        {"a Content-Range that does not read", Part("3-1/100", "abc") + "\r\n--B--", false, {}},
        {"more data than the part announces", Part("0-1/10", "abc") + "\r\n--B--", false, {}},
        {"no line end after the delimiter", "\r\n--Bx\r\n", false, {}},
        {"no closing delimiter", Part("0-1/10", "ab"), false, {{0, "ab"}}},
    };
}

class MultipartTest : public ::testing::TestWithParam<MultipartCase> {};

// In one piece, a byte at a time and in pieces of seven bytes, the reading is the same.
TEST_P(MultipartTest, ReadsEachPartAtItsOffset) {
    const MultipartCase& c = GetParam();
    for (const std::size_t piece : {c.body.size(), std::size_t(1), std::size_t(7)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        std::map<std::uint64_t, std::string> data;
        std::uint64_t next = 0;
        // The receiver is given the offset of each piece, not of its part: fed singly, "abcd"
        // arrives at 0, 1, 2 and 3, and next links them.
        MultipartByteranges parser("B", [&](std::uint64_t offset, std::uint64_t total,
                                            const char* bytes, std::size_t size) {
            EXPECT_TRUE(total == 100 || total == 9 || total == 10);
            // Pieces of one part arrive in order: they are joined under the part's offset.
            if (offset == next && !data.empty()) data.rbegin()->second.append(bytes, size);
            else data[offset].assign(bytes, size);
            next = offset + size;
            return true;
        });
        bool ok = true;
        for (std::size_t at = 0; at < c.body.size() && ok; at += piece)
            ok = parser.Feed(c.body.data() + at, std::min(piece, c.body.size() - at));
        EXPECT_EQ(ok && parser.Finished(), c.good) << parser.Error();
        if (c.good) {
            EXPECT_EQ(data, c.data);
        }
        if (!ok) {
            EXPECT_FALSE(parser.Error().empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MultipartTest, ::testing::ValuesIn(Cases()));

TEST(MultipartStopTest, AReceiverThatStopsEndsTheReading) {
    // A false from the receiver makes Feed fail, and the closing delimiter later in the same body
    // no longer counts as read.
    MultipartByteranges parser("B", [](std::uint64_t, std::uint64_t, const char*, std::size_t) {
        return false;
    });
    const std::string body = Part("0-3/10", "abcd") + "\r\n--B--";
    EXPECT_FALSE(parser.Feed(body.data(), body.size()));
    EXPECT_FALSE(parser.Finished());
}

}  // namespace
}  // namespace morvane
