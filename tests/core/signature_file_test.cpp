// The signature file of a package: what the vendor's tool writes reads back as itself, and
// nothing else passes for it.
#include "core/signature_file.h"

#include <gtest/gtest.h>

#include "core/base64.h"

namespace morvane {
namespace {

Signature SampleSignature() {
    Signature signature;
    for (std::size_t i = 0; i < signature.size(); ++i)
        signature[i] = static_cast<unsigned char>(i * 7 + 3);
    return signature;
}

TEST(SignatureFileTest, ReadsBackWhatIsWritten) {
    const SignatureFile file{"GESTIONE", "19/12/2026", SampleSignature()};
    const std::string text = FormatSignatureFile(file);
    EXPECT_EQ(text, "morvane-package-signature 1\ncode GESTIONE\ndate 19/12/2026\ned25519 " +
                        EncodeBase64(std::string(file.signature.begin(), file.signature.end())) +
                        "\n");
    std::string why;
    EXPECT_EQ(ParseSignatureFile(text, why), file);
    // Codes keep the letter case and every character above the hyphen, the list's own bytes.
    for (const char* code : {"update", "MORVANE3.0", "A/B", "\xC8\xE9"}) {
        SignatureFile other = file;
        other.code = code;
        EXPECT_EQ(ParseSignatureFile(FormatSignatureFile(other), why), other) << code;
    }
}

TEST(SignatureFileTest, RefusesEverythingElse) {
    const Signature sample = SampleSignature();
    const std::string sig = EncodeBase64(std::string(sample.begin(), sample.end()));
    const std::string head = "morvane-package-signature 1\ncode GESTIONE\ndate 19/12/2026\n";
    const std::string good = head + "ed25519 " + sig + "\n";
    const struct {
        std::string text;
        const char* why;  // nullptr: accepted
    } cases[] = {
        {good, nullptr},
        {good.substr(0, good.size() - 1), nullptr},
        {"morvane-package-signature 1\r\ncode GESTIONE\r\ndate 19/12/2026\r\ned25519 " + sig +
             "\r\n",
         nullptr},
        {"", "it is empty"},
        {sig + "\n", "its first line is not \"morvane-package-signature 1\""},
        {"morvane-package-signature 2\n" + good.substr(good.find('\n') + 1),
         "its first line is not \"morvane-package-signature 1\""},
        {good + "\n", "it has 5 lines, not 4"},
        {head, "it has 3 lines, not 4"},
        {good.substr(0, good.size() - 1) + "\r", "it holds a carriage return inside a line"},
        {"morvane-package-signature 1\ncode GES\rTIONE\ndate 19/12/2026\ned25519 " + sig,
         "it holds a carriage return inside a line"},
        {"morvane-package-signature 1\ncode \ndate 19/12/2026\ned25519 " + sig,
         "its second line does not name a package code"},
        {"morvane-package-signature 1\ncode GEST IONE\ndate 19/12/2026\ned25519 " + sig,
         "its second line does not name a package code"},
        {"morvane-package-signature 1\ncode  GESTIONE\ndate 19/12/2026\ned25519 " + sig,
         "its second line does not name a package code"},
        {"morvane-package-signature 1\nCode GESTIONE\ndate 19/12/2026\ned25519 " + sig,
         "its second line does not name a package code"},
        {"morvane-package-signature 1\ncode GESTIONE\ndate 1/12/2026\ned25519 " + sig,
         "its third line does not give a release date as dd/mm/yyyy"},
        {"morvane-package-signature 1\ncode GESTIONE\ndate 31/11/2026\ned25519 " + sig,
         "its third line does not give a release date as dd/mm/yyyy"},
        {"morvane-package-signature 1\ncode GESTIONE\ndate 19/12/2026 \ned25519 " + sig,
         "its third line does not give a release date as dd/mm/yyyy"},
        {"morvane-package-signature 1\ncode GESTIONE\ndate 19-12-2026\ned25519 " + sig,
         "its third line does not give a release date as dd/mm/yyyy"},
        {head + "ed25519 " + sig + " \n",
         "its fourth line is not \"ed25519 \" and a signature in standard base64"},
        {head + "ed25519  " + sig + "\n",
         "its fourth line is not \"ed25519 \" and a signature in standard base64"},
        {head + sig + "\n",
         "its fourth line is not \"ed25519 \" and a signature in standard base64"},
        {head + "ed25519 " + sig.substr(0, 86) + "\n",
         "its fourth line is not \"ed25519 \" and a signature in standard base64"},
        {head + "ed25519 " + EncodeBase64(std::string(63, 'x')) + "\n",
         "its signature holds 63 bytes, not the 64 of an Ed25519 signature"},
        {head + "ed25519 " + EncodeBase64(std::string(65, 'x')) + "\n",
         "its signature holds 65 bytes, not the 64 of an Ed25519 signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        const std::optional<SignatureFile> file = ParseSignatureFile(c.text, why);
        if (c.why == nullptr) {
            ASSERT_TRUE(file.has_value()) << why;
            EXPECT_EQ(*file, (SignatureFile{"GESTIONE", "19/12/2026", SampleSignature()}));
        } else {
            EXPECT_EQ(file, std::nullopt);
            EXPECT_EQ(why, c.why);
        }
    }
}

// The signed bytes keep the three apart: no other code, date or digest gives the same message,
// not even one that moves a character from one field to the next.
TEST(SignatureFileTest, TheSignedMessageBindsCodeDateAndDigest) {
    Digest digest{};
    digest.fill(0xAB);
    Digest other = digest;
    other[63] ^= 1;
    const std::string message = SignedPackageMessage("GESTIONE", "19/12/2026", digest);
    EXPECT_EQ(message, std::string("morvane-package-signature 1\0GESTIONE\0"
                                   "19/12/2026\0",
                                   48) +
                           std::string(64, '\xAB'));
    EXPECT_NE(message, SignedPackageMessage("MAGAZZINO", "19/12/2026", digest));
    EXPECT_NE(message, SignedPackageMessage("GESTIONE", "18/12/2026", digest));
    EXPECT_NE(message, SignedPackageMessage("GESTIONE", "19/12/2026", other));
    EXPECT_NE(SignedPackageMessage("AB", "C", digest), SignedPackageMessage("A", "BC", digest));
}

}  // namespace
}  // namespace morvane
