#include "service/package_signature.h"

#include <gtest/gtest.h>

#include "core/base64.h"

namespace morvane {
namespace {

TEST(SignatureUrlTest, IsThePackageUrlWithSigAfterIt) {
    const std::string base = "http://h/MorvaneFtp/";
    EXPECT_EQ(SignatureUrl(base, "PAYROLL"), "http://h/MorvaneFtp/PAYROLL.zip.sig");
    EXPECT_EQ(SignatureUrl(base, "update"), "http://h/MorvaneFtp/update.zip.sig");
    // Encoded as in the archive's own URL, so the two always name files side by side.
    EXPECT_EQ(SignatureUrl(base, "A#B?C"), "http://h/MorvaneFtp/A%23B%3FC.zip.sig");
}

TEST(ParseSignatureFileTest, TakesOneLineOfBase64With64Bytes) {
    std::string raw(64, '\0');
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 7 + 3);
    const std::string line = EncodeBase64(raw);
    Signature expected;
    std::copy(raw.begin(), raw.end(), expected.begin());

    const struct {
        std::string text;
        const char* why;  // nullptr: accepted
    } cases[] = {
        {line, nullptr},
        {line + "\n", nullptr},
        {line + "\r\n", nullptr},
        {line + "\n\n", "it is not one line of standard base64"},
        {line + "\r", "it is not one line of standard base64"},
        {line + " ", "it is not one line of standard base64"},
        {" " + line, "it is not one line of standard base64"},
        {line.substr(0, 86), "it is not one line of standard base64"},
        {EncodeBase64(raw.substr(0, 63)), "it holds 63 bytes, not the 64 of an Ed25519 signature"},
        {EncodeBase64(raw + "x"), "it holds 65 bytes, not the 64 of an Ed25519 signature"},
        {"", "it is empty"},
        {"\n", "it is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        const std::optional<Signature> signature = ParseSignatureFile(c.text, why);
        if (c.why == nullptr) {
            EXPECT_EQ(signature, expected);
        } else {
            EXPECT_EQ(signature, std::nullopt);
            EXPECT_EQ(why, c.why);
        }
    }
}

}  // namespace
}  // namespace morvane
