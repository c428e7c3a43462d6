#include "service/package_signature.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base64.h"
#include "core/paths.h"
#include "support/fake_services.h"
#include "support/scratch_folder.h"

namespace morvane {
namespace {

TEST(SignatureUrlTest, IsThePackageUrlWithSigAfterIt) {
    const std::string base = "http://h/MorvaneFtp/";
    EXPECT_EQ(SignatureUrl(base, "PAYROLL"), "http://h/MorvaneFtp/PAYROLL.zip.sig");
    EXPECT_EQ(SignatureUrl(base, "update"), "http://h/MorvaneFtp/update.zip.sig");
    // Encoded as in the archive's own URL, so the two always name files side by side.
    EXPECT_EQ(SignatureUrl(base, "A#B?C"), "http://h/MorvaneFtp/A%23B%3FC.zip.sig");
}

// The verdict over a file names which of the three (code, date, archive) disagrees, and the
// file is read in pieces: the same verdict as over its digest taken at once.
TEST(VerifyPackageFileTest, SaysWhichOfTheThreeDisagrees) {
    test::ScratchFolder scratch;
    const std::string archive = scratch.text() + kSeparator + "GESTIONE.zip";
    // Larger than one piece of the reading, so that the pieces must be put together right.
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 4096);
    {
        std::ofstream out(PathFromText(archive), std::ios::binary);
        out << bytes;
    }
    const std::vector<PublicKey> keys{test::TestKey(2), test::TestKey(1)};
    const auto fileSignedBy = [&](unsigned char seed, const std::string& code,
                                  const std::string& date, const std::string& content) {
        std::string why;
        return *ParseSignatureFile(
            test::FakeSignatureCheck::SignatureFileText(test::TestKey(seed), code, date, content),
            why);
    };
    const std::string notValid =
        "the signature is not valid for the archive with any of the 2 keys (the archive was "
        "changed after signing, or another key signed it)";
    std::string changed = bytes;
    changed[2 * 1024 * 1024] ^= 1;
    const struct {
        const char* name;
        SignatureFile file;
        std::optional<std::size_t> key;
        std::string why;
    } cases[] = {
        {"all three agree", fileSignedBy(1, "GESTIONE", "19/12/2026", bytes), 1, ""},
        {"another code", fileSignedBy(1, "MAGAZZINO", "19/12/2026", bytes), std::nullopt,
         "the signature is for the package MAGAZZINO, not for GESTIONE"},
        {"another date", fileSignedBy(1, "GESTIONE", "01/12/2026", bytes), std::nullopt,
         "the signature is for the release of 01/12/2026, not for the one of 19/12/2026 that "
         "the list shows"},
        {"another archive", fileSignedBy(1, "GESTIONE", "19/12/2026", changed), std::nullopt,
         notValid},
        {"another key", fileSignedBy(3, "GESTIONE", "19/12/2026", bytes), std::nullopt,
         notValid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeSignatureCheck check;
        const SignatureVerdict verdict =
            VerifyPackageFile(archive, "GESTIONE", "19/12/2026", c.file, keys, check);
        EXPECT_EQ(verdict.key, c.key);
        EXPECT_EQ(verdict.why, c.why);
    }
    test::FakeSignatureCheck check;
    const SignatureVerdict missing =
        VerifyPackageFile(scratch.text() + kSeparator + "none.zip", "GESTIONE", "19/12/2026",
                          fileSignedBy(1, "GESTIONE", "19/12/2026", bytes), keys, check);
    EXPECT_EQ(missing.key, std::nullopt);
    EXPECT_NE(missing.why.find("cannot open " + scratch.text() + kSeparator + "none.zip"), std::string::npos)
        << missing.why;
}

}  // namespace
}  // namespace morvane
