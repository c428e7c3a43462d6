#include "core/base64.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
    const struct {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // Both characters beyond the letters and digits, and bytes above 127.
        {std::string("\xFB\xFF\xBF", 3), "+/+/"},
        {std::string("\x00\x00\x00\xFF", 4), "AAAA/w=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EncodeBase64(c.bytes), c.text);
        EXPECT_EQ(DecodeBase64(c.text), c.bytes);
    }
}

TEST(Base64Test, RefusesEveryOtherText) {
    for (const char* text : {
             "Zg",        // padding left out
             "Zg=",       // padding cut short
             "Zg===",     // one "=" too many
             "Zm9vY",     // a length that is not a whole number of groups
             "Zh==",      // unused bits set: "Zg==" is the one text of "f"
             "Zm9=",      // likewise for "fo"
             "Zg==Zm9v",  // padding before the end
             "Z===",      // three "=" cannot close a group
             "====",      // nothing but padding
             "Zm9v\n",    // a line end belongs to the file, not to the text
             " Zm9v",     // blanks too
             "Zm 9v",
             // The URL-safe alphabet is another encoding.
             "Zm9-",
             "Zm9_",
             "Zm9\xC0",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(DecodeBase64(text), std::nullopt);
    }
}

TEST(Base64Test, EveryByteValueSurvivesTheRoundTrip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    for (std::size_t length : {253u, 254u, 255u, 256u}) {
        SCOPED_TRACE(length);
        const std::string part = bytes.substr(0, length);
        const std::string text = EncodeBase64(part);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(DecodeBase64(text), part);
    }
}

}  // namespace
}  // namespace morvane
