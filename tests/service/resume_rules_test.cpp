#include "service/resume_rules.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

const PartialRecord kRecord{"http://h/MorvaneFtp/ABC.zip", "\"v1\"", 1000};

TEST(ResumeRulesTest, JudgesEachReplyToARequestForTheRest) {
    struct Case {
        const char* name;
        ReplyHead head;
        std::int64_t held;
        ReplyVerdict verdict;
    };
    using V = ReplyVerdict;
    const Case cases[] = {
        {"206 continuing the held bytes", {206, "bytes 400-999/1000", "\"v1\""}, 400, V::Append},
        {"206 without a validator of its own", {206, "bytes 400-999/1000", ""}, 400, V::Append},
        {"206 from another byte", {206, "bytes 399-999/1000", "\"v1\""}, 400, V::StartAgain},
        {"206 of another total", {206, "bytes 400-1009/1010", "\"v1\""}, 400, V::StartAgain},
        {"206 stopping short of the end",
         {206, "bytes 400-899/1000", "\"v1\""},
         400,
         V::StartAgain},
        {"206 of another version", {206, "bytes 400-999/1000", "\"v2\""}, 400, V::StartAgain},
        {"206 without a range", {206, "", "\"v1\""}, 400, V::StartAgain},
        {"206 with a broken range", {206, "bytes 400-999", "\"v1\""}, 400, V::StartAgain},
        {"200: ranges ignored or the file changed", {200, "", "\"v2\""}, 400, V::Whole},
        {"416", {416, "bytes */1000", ""}, 400, V::StartAgain},
        {"404 to a request for the rest", {404, "", ""}, 400, V::Refused},
        {"500 to a request for the rest", {500, "", ""}, 400, V::Refused},
        {"200 to a request for the whole", {200, "", "\"v1\""}, 0, V::Whole},
        {"206 to a request for the whole", {206, "bytes 0-999/1000", ""}, 0, V::Refused},
        {"404 to a request for the whole", {404, "", ""}, 0, V::Refused},
        {"304 to a request for the whole", {304, "", ""}, 0, V::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JudgeReply(c.head, c.held, kRecord), c.verdict);
    }
}

TEST(ResumeRulesTest, OnlyAStrongTagOrADateIsAValidator) {
    EXPECT_EQ(ResumeValidator("\"abc\"", "Sat, 19 Dec 2026 03:00:00 GMT"), "\"abc\"");
    EXPECT_EQ(ResumeValidator("W/\"abc\"", "Sat, 19 Dec 2026 03:00:00 GMT"),
              "Sat, 19 Dec 2026 03:00:00 GMT");
    EXPECT_EQ(ResumeValidator("abc", ""), "");
    EXPECT_EQ(ResumeValidator("", ""), "");
    EXPECT_EQ(ResumeValidator("", "a\nb"), "");
}

TEST(ResumeRulesTest, ResumesOnlyFewerBytesOfTheSameUrlWithAValidator) {
    EXPECT_TRUE(CanResume(kRecord, kRecord.url, 1));
    EXPECT_TRUE(CanResume(kRecord, kRecord.url, 999));
    EXPECT_FALSE(CanResume(kRecord, kRecord.url, 0));
    EXPECT_FALSE(CanResume(kRecord, kRecord.url, 1000));
    EXPECT_FALSE(CanResume(kRecord, "http://other/MorvaneFtp/ABC.zip", 400));
    EXPECT_FALSE(CanResume(std::nullopt, kRecord.url, 400));
    EXPECT_FALSE(CanResume(PartialRecord{kRecord.url, "", 1000}, kRecord.url, 400));
    EXPECT_EQ(RangeFrom(400), "bytes=400-");
}

// What a record holds goes back into the request for the rest (If-Range): a control byte in
// it, a line break above all, would end that header and start one of the file's choosing.
TEST(ResumeRulesTest, RecordWithAControlByteIsNone) {
    const std::string controls[] = {"\r", std::string(1, '\0'), "\t", "\x1b", "\x7f", "\x01"};
    for (const std::string& c : controls) {
        SCOPED_TRACE(testing::PrintToString(c));
        const std::string validator = "\"v1\"" + c + "X-Injected: 1";
        const std::string url = kRecord.url + c + "x";
        EXPECT_FALSE(ParsePartialRecord(FormatPartialRecord({kRecord.url, validator, 1000})));
        EXPECT_FALSE(ParsePartialRecord(FormatPartialRecord({url, kRecord.validator, 1000})));
        // Nor is such a validator ever written.
        EXPECT_EQ(ResumeValidator("\"a" + c + "b\"", ""), "");
        EXPECT_EQ(ResumeValidator("", "Sat, 19 Dec 2026" + c + " 03:00:00 GMT"), "");
    }
    // A carriage return before the line feed that ends a field is a control byte too.
    EXPECT_FALSE(ParsePartialRecord("morvane partial download 1\r\n" + kRecord.url + "\r\n\"v1\"\r\n1000\r\n"));
    EXPECT_FALSE(ParsePartialRecord("morvane partial download 1\n" + kRecord.url + "\n\"v1\"\r\n1000\n"));
    // Blanks and bytes above 127 are not control bytes: a date's blanks stay.
    EXPECT_TRUE(ParsePartialRecord(FormatPartialRecord({kRecord.url, "Sat, 19 Dec 2026 03:00:00 GMT", 1000})));
    EXPECT_TRUE(ParsePartialRecord(FormatPartialRecord({kRecord.url, "\"\xe8\"", 1000})));
}

TEST(ResumeRulesTest, RecordReadsBackAndAnythingElseIsNone) {
    const std::string text = FormatPartialRecord(kRecord);
    const auto back = ParsePartialRecord(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->url, kRecord.url);
    EXPECT_EQ(back->validator, kRecord.validator);
    EXPECT_EQ(back->total, kRecord.total);
    for (const std::string& bad :
         {std::string(), text.substr(0, text.size() - 1), text + "x", "x" + text,
          FormatPartialRecord({kRecord.url, kRecord.validator, -1}),
          FormatPartialRecord({"", kRecord.validator, 1000}),
          FormatPartialRecord({kRecord.url, "", 1000})}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParsePartialRecord(bad).has_value());
    }
}

TEST(ResumeRulesTest, ContentRangeIsReadWhole) {
    const auto range = ParseContentRange("bytes 5-9/10");
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->first, 5);
    EXPECT_EQ(range->last, 9);
    EXPECT_EQ(range->total, 10);
    for (const char* bad : {"bytes 5-10/10", "bytes 9-5/10", "bytes */10", "5-9/10", "bytes 5-9/*",
                            "bytes -1-9/10", "bytes 5-9/10x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseContentRange(bad).has_value());
    }
}

}  // namespace
}  // namespace morvane
