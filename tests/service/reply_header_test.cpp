#include "service/reply_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

struct Taken {
    std::vector<bool> ends;  // what Take returned for each line
    ReplyHeader header;
};

Taken TakeAll(const std::vector<std::string>& lines) {
    Taken t;
    for (const std::string& line : lines) t.ends.push_back(t.header.Take(line));
    return t;
}

// Each reply's header is taken as the network hands its lines over; the one whose body
// follows is fixed once its empty line came.
TEST(ReplyHeaderTest, TakesTheFinalRepliesFieldsAndEndsOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<bool> ends;
        long status;
        std::int64_t length;
        const char* range;
        const char* validator;
        bool latestEnded;
    };
    const Case cases[] = {
        {"a plain reply",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 1000\r\n", "ETag: \"v1\"\r\n", "\r\n"},
         {false, false, false, true}, 200, 1000, "", "\"v1\"", true},
        {"names in any case, blanks around values",
         {"http/1.1 206 Partial\r\n", "CONTENT-RANGE:  bytes 400-999/1000 \r\n",
          "last-modified:\tSat, 19 Dec 2026 03:00:00 GMT\r\n", "\n"},
         {false, false, false, true}, 206, -1, "bytes 400-999/1000",
         "Sat, 19 Dec 2026 03:00:00 GMT", true},
        {"an interim reply and a redirect pass on",
         {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 302 Found\r\n", "ETag: \"old\"\r\n",
          "Content-Length: 5\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"},
         {false, false, false, false, false, false, false, true}, 200, -1, "", "", true},
        {"trailers after the end change nothing",
         {"HTTP/1.1 200 OK\r\n", "ETag: \"v1\"\r\n", "\r\n", "Content-Length: 0\r\n",
          "ETag: \"trailer\"\r\n", "Content-Range: bytes 0-0/1\r\n", "HTTP/1.1 500 Error\r\n",
          "\r\n"},
         {false, false, true, false, false, false, false, false}, 200, -1, "", "\"v1\"", true},
        {"the status line alone", {"HTTP/1.1 200 OK\r\n"}, {false}, 200, -1, "", "", false},
        {"cut in the middle of a line",
         {"HTTP/1.1 200 OK\r\n", "Content-Le"}, {false, false}, 200, -1, "", "", false},
        {"cut after a redirect's header",
         {"HTTP/1.1 302 Found\r\n", "\r\n", "HTTP/1.1 200 OK\r\n"}, {false, false, false}, 200,
         -1, "", "", false},
        {"a redirect not followed ends without a body of ours",
         {"HTTP/1.1 302 Found\r\n", "\r\n"}, {false, false}, 302, -1, "", "", true},
        {"a length that is not a number is none",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 12x\r\n", "\r\n"}, {false, false, true}, 200,
         -1, "", "", true},
        {"a negative length is none",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: -5\r\n", "\r\n"}, {false, false, true}, 200,
         -1, "", "", true},
        {"a status that is not a number is 0",
         {"HTTP/1.1 abc\r\n", "\r\n"}, {false, true}, 0, -1, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Taken t = TakeAll(c.lines);
        EXPECT_EQ(t.ends, c.ends);
        EXPECT_EQ(t.header.Status(), c.status);
        EXPECT_EQ(t.header.ContentLength(), c.length);
        EXPECT_EQ(t.header.ContentRange(), c.range);
        EXPECT_EQ(t.header.Head().validator, c.validator);
        EXPECT_EQ(t.header.LatestEnded(), c.latestEnded);
        bool ended = false;
        for (bool e : c.ends) ended = ended || e;
        EXPECT_EQ(t.header.Ended(), ended);
    }
}

}  // namespace
}  // namespace morvane
