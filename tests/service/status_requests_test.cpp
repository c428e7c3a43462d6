#include "service/status_requests.h"

#include <gtest/gtest.h>

#include "service/numeric_value.h"

namespace morvane {
namespace {

const std::string kBase = "http://127.0.0.1:8080/MorvaneFtp.asp";

struct UrlCase {
    const char* name;
    std::string url;
    std::string query;  // what follows the base
};

TEST(StatusRequests, BuildTheFourQueryStrings) {
    const UrlCase cases[] = {
        {"list", ListRequestUrl(kBase, "ABCD"), "?ID=ABCD&CODT=A"},
        {"list, customer code trimmed", ListRequestUrl(kBase, " AB1"), "?ID=AB1&CODT=A"},
        {"list, trailing blanks trimmed", ListRequestUrl(kBase, "AB  "), "?ID=AB&CODT=A"},
        {"list, empty customer code", ListRequestUrl(kBase, ""), "?ID=&CODT=A"},
        {"no-update report", NoUpdateReportUrl(kBase, "ABCD"), "?ID=ABCD&CODT=L&TIPO=C"},
        {"no-update report, trimmed", NoUpdateReportUrl(kBase, " AB1 "), "?ID=AB1&CODT=L&TIPO=C"},
        {"install report keeps the code's zeros", InstallReportUrl(kBase, "ABCD", "007"),
         "?ID=ABCD&CODT=L&TIPO=S&CODP=007"},
        {"install report, trimmed id", InstallReportUrl(kBase, " AB1", "123"),
         "?ID=AB1&CODT=L&TIPO=S&CODP=123"},
        {"install report, code not trimmed", InstallReportUrl(kBase, "ABCD", " 7 "),
         "?ID=ABCD&CODT=L&TIPO=S&CODP=%207%20"},
        {"details of 007", DetailsRequestUrl(kBase, NumericValue("007"), CalendarDate{2001, 1, 1}),
         "?CODP=7&CODT=M&TIPO=V&DATP=01/01/2001"},
        {"details of 012",
         DetailsRequestUrl(kBase, NumericValue("012"), CalendarDate{2010, 10, 26}),
         "?CODP=12&CODT=M&TIPO=V&DATP=26/10/2010"},
        {"details of a fraction",
         DetailsRequestUrl(kBase, NumericValue("1.5"), CalendarDate{2009, 2, 1}),
         "?CODP=1,5&CODT=M&TIPO=V&DATP=01/02/2009"},
        {"encoded customer code", ListRequestUrl(kBase, "A&B#"), "?ID=A%26B%23&CODT=A"},
        {"encoded accented customer code", NoUpdateReportUrl(kBase, "CITT\xC0"),
         "?ID=CITT%C0&CODT=L&TIPO=C"},
        {"encoded code", InstallReportUrl(kBase, "ABCD", "1+?"),
         "?ID=ABCD&CODT=L&TIPO=S&CODP=1%2B%3F"},
        {"customer code a URL may not hold raw", ListRequestUrl(kBase, " A\"<\\ "),
         "?ID=A%22%3C%5C&CODT=A"},
        {"code a URL may not hold raw", InstallReportUrl(kBase, "AB{}", "|^`"),
         "?ID=AB%7B%7D&CODT=L&TIPO=S&CODP=%7C%5E%60"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.url, kBase + c.query) << c.name;
    }
}

struct EncodeCase {
    std::string value;
    std::string encoded;
};

TEST(EncodeQueryValue, EncodesOnlyWhatWouldBreakTheQuery) {
    const EncodeCase cases[] = {
        {"ABCD1234", "ABCD1234"},
        {"01/01/2001", "01/01/2001"},
        {"a.b-c_d~e:f=g,h;i", "a.b-c_d~e:f=g,h;i"},
        {"", ""},
        {"&", "%26"},
        {"#", "%23"},
        {"%", "%25"},
        {"+", "%2B"},
        {"?", "%3F"},
        {" ", "%20"},
        {"\t\r\n", "%09%0D%0A"},
        {std::string(1, '\0'), "%00"},
        {"\x1F\x7F", "%1F%7F"},
        {"\x80\xE8\xFF", "%80%E8%FF"},
        {"50% + 1", "50%25%20%2B%201"},
        {"\"<>", "%22%3C%3E"},
        {"\\^`", "%5C%5E%60"},
        {"{|}", "%7B%7C%7D"},
        {"A<1>|b", "A%3C1%3E%7Cb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeQueryValue(c.value), c.encoded) << '"' << c.value << '"';
    }
}

TEST(EncodeQueryValue, EncodesEveryByteOfTheListAndNoOther) {
    // What would change the query, and what a URL may not hold raw at all.
    const std::string listed = "&#%+? \"<>\\^`{|}";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool expectEncoded = b < 0x20 || b >= 0x7F || listed.find(c) != std::string::npos;
        const std::string encoded = EncodeQueryValue(std::string(1, c));
        if (expectEncoded) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const std::string expected{'%', kHex[b / 16], kHex[b % 16]};
            EXPECT_EQ(encoded, expected) << b;
        } else {
            EXPECT_EQ(encoded, std::string(1, c)) << b;
        }
    }
}

}  // namespace
}  // namespace morvane
