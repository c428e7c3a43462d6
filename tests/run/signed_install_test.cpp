// The install stage with package signatures: the signature file is fetched after the archive
// and decides, before any extraction, whether the package goes on or fails as a failed
// download does.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "core/base64.h"
#include "core/texts.h"
#include "run/install_stage.h"
#include "support/run_harness.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ExitStatusOf;
using test::FakeSignatureCheck;
using test::RunHarness;
using test::TestKey;

const std::vector<std::string> kNames{"ALFA", "BETA"};
const std::string kSigUrl = std::string(test::kTestDownloadBaseUrl) + "ALFA.zip.sig";

std::string KeysSetting(const std::vector<unsigned char>& seeds) {
    std::string text;
    for (unsigned char seed : seeds) {
        if (!text.empty()) text += ",";
        const PublicKey key = TestKey(seed);
        text += EncodeBase64(std::string(key.begin(), key.end()));
    }
    return text;
}

std::string SignatureText(unsigned char seed, const std::string& archive) {
    const Signature signature = FakeSignatureCheck::Sign(TestKey(seed), archive);
    return EncodeBase64(std::string(signature.begin(), signature.end()));
}

using BodyFn = std::function<std::string(const std::string& archive)>;

BodyFn SignedBy(unsigned char seed, const std::string& lineEnd = "\n") {
    return [=](const std::string& archive) { return SignatureText(seed, archive) + lineEnd; };
}

BodyFn Fixed(std::string body) {
    return [=](const std::string&) { return body; };
}

struct SignedCase {
    const char* name;
    std::vector<unsigned char> keys;
    bool required;
    BodyFn body;
    int status;
    bool connectionFails;
    // The archive served differs from the one signed in its last byte.
    bool changedAfterSigning;
    bool installed;
    // What the run record says of the package.
    std::string record;
    // The keys the check tried, in order.
    std::vector<unsigned char> tried;
};

std::vector<SignedCase> Cases() {
    const std::string invalid = " keys (the archive was changed after signing, or another key "
                                "signed it)";
    const std::string badFile = "the signature file " + kSigUrl + " is malformed: ";
    return {
        {"valid for the one key", {1}, true, SignedBy(1), 200, false, false, true,
         "Package ALFA: signature verified with key 1 of 1", {1}},
        {"valid, CR LF after it", {1}, false, SignedBy(1, "\r\n"), 200, false, false, true,
         "Package ALFA: signature verified with key 1 of 1", {1}},
        {"two keys, the second signed it", {2, 1}, true, SignedBy(1), 200, false, false, true,
         "Package ALFA: signature verified with key 2 of 2", {2, 1}},
        {"signed by another key", {1}, false, SignedBy(2), 200, false, false, false,
         "Package ALFA refused: the signature is not valid for the archive with any of the 1" +
             invalid,
         {1}},
        {"two keys, neither signed it", {1, 2}, true, SignedBy(3), 200, false, false, false,
         "Package ALFA refused: the signature is not valid for the archive with any of the 2" +
             invalid,
         {1, 2}},
        {"archive changed by one byte after signing", {1}, true, SignedBy(1), 200, false, true,
         false,
         "Package ALFA refused: the signature is not valid for the archive with any of the 1" +
             invalid,
         {1}},
        {"64 bytes that are nobody's signature", {1}, true,
         Fixed(EncodeBase64(std::string(64, 'x')) + "\n"), 200, false, false, false,
         "Package ALFA refused: the signature is not valid for the archive with any of the 1" +
             invalid,
         {1}},
        {"truncated to 30 bytes", {1}, true,
         [](const std::string& a) { return SignatureText(1, a).substr(0, 40) + "\n"; }, 200,
         false, false, false,
         "Package ALFA refused: " + badFile + "it holds 30 bytes, not the 64 of an Ed25519 "
                                             "signature",
         {}},
        {"cut inside a group of four", {1}, true,
         [](const std::string& a) { return SignatureText(1, a).substr(0, 87); }, 200, false,
         false, false, "Package ALFA refused: " + badFile + "it is not one line of standard base64",
         {}},
        {"malformed base64", {1}, true, Fixed("@@not*base64@@\n"), 200, false, false, false,
         "Package ALFA refused: " + badFile + "it is not one line of standard base64", {}},
        {"a second line after the signature", {1}, true,
         [](const std::string& a) { return SignatureText(1, a) + "\n" + SignatureText(1, a); },
         200, false, false, false,
         "Package ALFA refused: " + badFile + "it is not one line of standard base64", {}},
        {"an empty file", {1}, false, Fixed(""), 200, false, false, false,
         "Package ALFA refused: " + badFile + "it is empty", {}},
        {"no signature file, signatures required", {1}, true, Fixed("<html>404</html>"), 404,
         false, false, false,
         "Package ALFA refused: there is no signature file " + kSigUrl +
             " (HTTP 404) and signatures are required",
         {}},
        {"no signature file, signatures not required", {1}, false, Fixed("<html>404</html>"),
         404, false, false, true,
         "Package ALFA is not signed: there is no signature file " + kSigUrl +
             " (HTTP 404); installed, as signatures are not required",
         {}},
        // Only a plain "not found" says the vendor published no signature.
        {"a server error for the signature file", {1}, false, Fixed("<html>500</html>"), 500,
         false, false, false,
         "Package ALFA refused: the signature file " + kSigUrl + " could not be fetched (HTTP 500)",
         {}},
        {"no connection for the signature file", {1}, false, Fixed(""), 0, true, false, false,
         "Package ALFA refused: the signature file " + kSigUrl +
             " could not be fetched (connection refused)",
         {}},
    };
}

TEST(SignedInstallTest, TheSignatureDecidesBeforeTheExtraction) {
    for (const SignedCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.Load();
        h.session.settings.PackageKeys = KeysSetting(c.keys);
        h.session.settings.RequireSignatures = c.required ? "1" : "";
        const std::string signedArchive = h.transfer.content;
        if (c.changedAfterSigning) h.transfer.content.back() ^= 0x01;
        const std::string archive = h.host.downloadFolder() + "ALFA.zip";

        std::optional<bool> archiveThereWhenAsked;
        h.http.handler = [&](const std::string& url) {
            if (url != kSigUrl) return HttpReply{false, "OK", "", 200};
            archiveThereWhenAsked = fs::exists(archive);
            if (c.connectionFails) return HttpReply{true, "", "connection refused", 0};
            return HttpReply{false, c.body(signedArchive), "", c.status};
        };
        h.PrepareInstall(kNames, {0, 1});

        ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

        // The signature is asked for once, after the archive is on disk.
        ASSERT_EQ(h.http.UrlsContaining(".sig"), std::vector<std::string>{kSigUrl});
        EXPECT_EQ(archiveThereWhenAsked, true);
        std::vector<PublicKey> tried;
        for (unsigned char seed : c.tried) tried.push_back(TestKey(seed));
        EXPECT_EQ(h.signatureCheck.tried, tried);
        EXPECT_NE(std::find(h.diagnostics.begin(), h.diagnostics.end(),
                            c.installed ? c.record : c.record + "; its archive " + archive +
                                                         " was removed"),
                  h.diagnostics.end())
            << testing::PrintToString(h.diagnostics);

        if (c.installed) {
            ASSERT_EQ(h.extractor.calls.size(), 1u);
            EXPECT_EQ(h.extractor.calls[0].zipPath, archive);
            EXPECT_EQ(h.window.log.at(1), "Download ALFA completato!");
            EXPECT_EQ(h.window.rows[0].color, RowColor::Installed);
            EXPECT_EQ(h.session.v.RunState, kStateStart);
            EXPECT_EQ(h.session.v.CurrentRow, 1);
        } else {
            // As a failed download: nothing extracted, nothing reported, the archive gone.
            EXPECT_TRUE(h.extractor.calls.empty());
            EXPECT_FALSE(fs::exists(archive));
            EXPECT_EQ(h.window.log, (std::vector<std::string>{
                                        "Ricezione ALFA in corso...Attendere",
                                        "Errore durante il download di ALFA",
                                        "Collegamento interrotto Ripetere"}));
            EXPECT_TRUE(h.http.UrlsContaining("CODT=L").empty());
            EXPECT_EQ(h.window.rows[0].color, RowColor::InWork);
            EXPECT_EQ(h.session.v.RunState, kStateIdle);
            EXPECT_EQ(h.session.v.CurrentRow, 0);
            EXPECT_TRUE(h.window.messageBoxes.empty());
        }
    }
}

TEST(SignedInstallTest, WithNoKeyNothingIsAskedForOrChecked) {
    for (const char* required : {"", "0"}) {
        SCOPED_TRACE(required);
        RunHarness h;
        h.Load();
        h.session.settings.RequireSignatures = required;
        // A signature file that would refuse the package, were it looked at.
        h.http.Reply(kSigUrl, "@@");
        h.PrepareInstall(kNames, {0, 1});

        ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

        const std::string report =
            std::string(test::kTestQueryServiceUrl) + "?ID=ABCD&CODT=L&TIPO=S&CODP=001";
        EXPECT_EQ(h.http.urls, std::vector<std::string>{report});
        ASSERT_EQ(h.transfer.calls.size(), 1u);
        EXPECT_TRUE(h.signatureCheck.tried.empty());
        EXPECT_EQ(h.extractor.calls.size(), 1u);
        EXPECT_EQ(h.window.rows[0].color, RowColor::Installed);
        for (const std::string& line : h.diagnostics)
            EXPECT_EQ(line.find("sign"), std::string::npos) << line;
    }
}

TEST(SignedInstallTest, WithoutASignatureCheckAPackageToCheckIsRefused) {
    RunHarness h;
    h.Load();
    h.session.signatures = nullptr;
    h.session.settings.PackageKeys = KeysSetting({1});
    h.http.Reply(kSigUrl, SignatureText(1, h.transfer.content));
    h.PrepareInstall(kNames, {0, 1});

    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

    EXPECT_TRUE(h.extractor.calls.empty());
    EXPECT_FALSE(fs::exists(h.host.downloadFolder() + "ALFA.zip"));
    EXPECT_EQ(h.session.v.RunState, kStateIdle);
    ASSERT_FALSE(h.diagnostics.empty());
    EXPECT_NE(h.diagnostics.back().find("no signature check is available"), std::string::npos);
}

TEST(SignedInstallTest, EachPackageHasItsOwnSignature) {
    RunHarness h;
    h.Load();
    h.session.settings.PackageKeys = KeysSetting({1});
    h.session.settings.RequireSignatures = "1";
    const std::string base = test::kTestDownloadBaseUrl;
    // BETA's file holds ALFA's signature: valid for ALFA's bytes only, which BETA's are not.
    h.http.handler = [&](const std::string& url) {
        if (url == base + "ALFA.zip.sig")
            return HttpReply{false, SignatureText(1, "PK\x03\x04 archive"), "", 200};
        if (url == base + "BETA.zip.sig")
            return HttpReply{false, SignatureText(1, "PK\x03\x04 archive"), "", 200};
        return HttpReply{false, "OK", "", 200};
    };
    h.PrepareInstall(kNames, {0, 1});
    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);
    EXPECT_EQ(h.window.rows[0].color, RowColor::Installed);

    h.transfer.content = "PK\x03\x04 another archive";
    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);
    EXPECT_EQ(h.window.rows[1].color, RowColor::InWork);
    EXPECT_EQ(h.extractor.calls.size(), 1u);
    EXPECT_EQ(h.window.log.back(), texts::kInterrupted);
}

}  // namespace
}  // namespace morvane
