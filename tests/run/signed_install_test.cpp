// The install stage with package signatures: the signature file is fetched after the archive
// and decides, before any extraction, whether the package goes on or fails as a failed
// download does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/base64.h"
#include "core/paths.h"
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

const std::string kListDate = "19/12/2026";
constexpr CalendarDate kListCalendarDate{2026, 12, 19};

std::string SignatureText(unsigned char seed, const std::string& archive,
                          const std::string& code = "ALFA", const std::string& date = kListDate) {
    return FakeSignatureCheck::SignatureFileText(TestKey(seed), code, date, archive);
}

using BodyFn = std::function<std::string(const std::string& archive)>;

BodyFn SignedBy(unsigned char seed, const std::string& code = "ALFA",
                const std::string& date = kListDate) {
    return [=](const std::string& archive) { return SignatureText(seed, archive, code, date); };
}

BodyFn Fixed(std::string body) {
    return [=](const std::string&) { return body; };
}

std::string FileContent(const std::string& path) {
    std::ifstream in(PathFromText(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each line of the signature file ended by CR LF instead of LF.
BodyFn WithCrLf(BodyFn body) {
    return [=](const std::string& archive) {
        std::string text;
        for (char c : body(archive)) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return text;
    };
}

struct SignedCase {
    const char* name;
    std::vector<unsigned char> keys;
    bool required = false;
    // What the service answers for the signature file.
    BodyFn body = Fixed("");
    int status = 200;
    bool connectionFails = false;
    // The archive served differs from the one signed in its last byte.
    bool changedAfterSigning = false;
    bool installed = false;
    // What the run record says of the package.
    std::string record;
    // The keys the check tried, in order.
    std::vector<unsigned char> tried = {};
};

std::vector<SignedCase> Cases() {
    const std::string invalid =
        "Package ALFA refused: the signature is not valid for the "
        "archive with any of the ";
    const std::string why =
        " keys (the archive was changed after signing, or another key "
        "signed it)";
    const std::string badFile =
        "Package ALFA refused: the signature file " + kSigUrl + " is malformed: ";
    // The signature line of a good file cut to length characters of base64.
    const auto cut = [](std::size_t length) -> BodyFn {
        return [=](const std::string& a) {
            const std::string text = SignatureText(1, a);
            const std::size_t at = text.find("ed25519 ") + 8;
            return text.substr(0, at + length) + "\n";
        };
    };
    // The one-line form of bare base64 that an Ed25519 signature of the archive alone had.
    const BodyFn bareSignature = [](const std::string& a) {
        const Signature signature = FakeSignatureCheck::Sign(TestKey(1), a);
        return EncodeBase64(std::string(signature.begin(), signature.end())) + "\n";
    };
    return {
        {.name = "valid for the one key",
         .keys = {1},
         .required = true,
         .body = SignedBy(1),
         .installed = true,
         .record = "Package ALFA: signature verified with key 1 of 1",
         .tried = {1}},
        {.name = "valid, CR LF after each line",
         .keys = {1},
         .body = WithCrLf(SignedBy(1)),
         .installed = true,
         .record = "Package ALFA: signature verified with key 1 of 1",
         .tried = {1}},
        {.name = "two keys, the second signed it",
         .keys = {2, 1},
         .required = true,
         .body = SignedBy(1),
         .installed = true,
         .record = "Package ALFA: signature verified with key 2 of 2",
         .tried = {2, 1}},
        {.name = "signed by another key",
         .keys = {1},
         .body = SignedBy(2),
         .record = invalid + "1" + why,
         .tried = {1}},
        {.name = "two keys, neither signed it",
         .keys = {1, 2},
         .required = true,
         .body = SignedBy(3),
         .record = invalid + "2" + why,
         .tried = {1, 2}},
        {.name = "archive changed by one byte after signing",
         .keys = {1},
         .required = true,
         .body = SignedBy(1),
         .changedAfterSigning = true,
         .record = invalid + "1" + why,
         .tried = {1}},
        // Another package's genuine archive and signature, served under this code.
        {.name = "signed as another package",
         .keys = {1},
         .required = true,
         .body = SignedBy(1, "MAGAZZINO"),
         .record = "Package ALFA refused: the signature is for the package MAGAZZINO, not for "
                   "ALFA"},
        {.name = "signed as the same code in other letter case",
         .keys = {1},
         .required = true,
         .body = SignedBy(1, "alfa"),
         .record = "Package ALFA refused: the signature is for the package alfa, not for ALFA"},
        // An older release replayed with its own signature as the newer one the list offers.
        {.name = "signed for another release date",
         .keys = {1},
         .required = true,
         .body = SignedBy(1, "ALFA", "18/12/2026"),
         .record = "Package ALFA refused: the signature is for the release of 18/12/2026, not "
                   "for the one of 19/12/2026 that the list shows"},
        // The file names the list's code and date, but the vendor signed other ones: the
        // signature is checked over the list's, never the file's say-so.
        {.name = "code and date rewritten in the file",
         .keys = {1},
         .required = true,
         .body =
             [](const std::string& a) {
                 std::string text = SignatureText(1, a, "MAGAZZINO", "01/01/2026");
                 text.replace(text.find("MAGAZZINO"), 9, "ALFA");
                 text.replace(text.find("01/01/2026"), 10, kListDate);
                 return text;
             },
         .record = invalid + "1" + why,
         .tried = {1}},
        {.name = "64 bytes that are nobody's signature",
         .keys = {1},
         .required = true,
         .body = Fixed("morvane-package-signature 1\ncode ALFA\ndate 19/12/2026\ned25519 " +
                       EncodeBase64(std::string(64, 'x')) + "\n"),
         .record = invalid + "1" + why,
         .tried = {1}},
        {.name = "truncated to 30 bytes",
         .keys = {1},
         .required = true,
         .body = cut(40),
         .record = badFile + "its signature holds 30 bytes, not the 64 of an Ed25519 signature"},
        {.name = "cut inside a group of four",
         .keys = {1},
         .required = true,
         .body = cut(87),
         .record = badFile + "its fourth line is not \"ed25519 \" and a signature in standard "
                             "base64"},
        {.name = "the one-line form of a bare signature",
         .keys = {1},
         .required = true,
         .body = bareSignature,
         .record = badFile + "its first line is not \"morvane-package-signature 1\""},
        {.name = "a line more after the signature",
         .keys = {1},
         .required = true,
         .body = [](const std::string& a) { return SignatureText(1, a) + "\n"; },
         .record = badFile + "it has 5 lines, not 4"},
        {.name = "an empty file",
         .keys = {1},
         .body = Fixed(""),
         .record = badFile + "it is empty"},
        {.name = "no signature file, signatures required",
         .keys = {1},
         .required = true,
         .body = Fixed("<html>404</html>"),
         .status = 404,
         .record = "Package ALFA refused: there is no signature file " + kSigUrl +
                   " (HTTP 404) and signatures are required"},
        {.name = "no signature file, signatures not required",
         .keys = {1},
         .body = Fixed("<html>404</html>"),
         .status = 404,
         .installed = true,
         .record = "Package ALFA is not signed: there is no signature file " + kSigUrl +
                   " (HTTP 404); it goes on unchecked, as signatures are not required"},
        // Only a plain "not found" says the vendor published no signature.
        {.name = "a server error for the signature file",
         .keys = {1},
         .body = Fixed("<html>500</html>"),
         .status = 500,
         .record = "Package ALFA refused: the signature file " + kSigUrl +
                   " could not be fetched (HTTP 500)"},
        {.name = "no connection for the signature file",
         .keys = {1},
         .connectionFails = true,
         .record = "Package ALFA refused: the signature file " + kSigUrl +
                   " could not be fetched (connection refused)"},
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

        std::string extracted;
        h.extractor.during = [&](const UnzipOptions& o) { extracted = FileContent(o.zipPath); };
        std::optional<bool> archiveThereWhenAsked;
        h.http.handler = [&](const std::string& url) {
            if (url != kSigUrl) return HttpReply{false, "OK", "", 200};
            archiveThereWhenAsked = fs::exists(archive);
            if (c.connectionFails) return HttpReply{true, "", "connection refused", 0};
            return HttpReply{false, c.body(signedArchive), "", c.status};
        };
        h.PrepareInstall(kNames, {0, 1});
        h.session.v.table.PgmDate[0] = kListCalendarDate;

        ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

        // The signature is asked for once, after the archive is on disk.
        ASSERT_EQ(h.http.UrlsContaining(".sig"), std::vector<std::string>{kSigUrl});
        EXPECT_EQ(archiveThereWhenAsked, true);
        std::vector<PublicKey> tried;
        for (unsigned char seed : c.tried) tried.push_back(TestKey(seed));
        EXPECT_EQ(h.signatureCheck.tried, tried);
        EXPECT_NE(std::find(h.diagnostics.begin(), h.diagnostics.end(),
                            c.installed ? c.record
                                        : c.record + "; its archive " + archive + " was removed"),
                  h.diagnostics.end())
            << testing::PrintToString(h.diagnostics);

        if (c.installed) {
            ASSERT_EQ(h.extractor.calls.size(), 1u);
            EXPECT_EQ(extracted, signedArchive);
            EXPECT_EQ(h.window.log.at(1), "Download ALFA completato!");
            EXPECT_EQ(h.window.rows[0].color, RowColor::Installed);
            EXPECT_EQ(h.session.v.RunState, kStateStart);
            EXPECT_EQ(h.session.v.CurrentRow, 1);
        } else {
            // As a failed download: nothing extracted, nothing reported, the archive gone.
            EXPECT_TRUE(h.extractor.calls.empty());
            EXPECT_FALSE(fs::exists(archive));
            EXPECT_EQ(h.window.log, (std::vector<std::string>{"Ricezione ALFA in corso...Attendere",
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

// Start-up stops every request for a key list that does not parse; these are the check's own
// guards should a session get here all the same.
TEST(SignedInstallTest, WhatCannotBeCheckedIsRefused) {
    const struct {
        const char* name;
        bool noCheck;
        std::string keys;
        const char* record;
    } cases[] = {
        {"no signature check", true, KeysSetting({1}), "no signature check is available"},
        {"a key list that does not parse", false, KeysSetting({1}) + ",",
         "the PackageKeys setting is not a list of keys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.Load();
        if (c.noCheck) h.session.signatures = nullptr;
        h.session.settings.PackageKeys = c.keys;
        h.http.Reply(kSigUrl, SignatureText(1, h.transfer.content));
        h.PrepareInstall(kNames, {0, 1});

        ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

        EXPECT_TRUE(h.extractor.calls.empty());
        EXPECT_FALSE(fs::exists(h.host.downloadFolder() + "ALFA.zip"));
        EXPECT_EQ(h.session.v.RunState, kStateIdle);
        ASSERT_FALSE(h.diagnostics.empty());
        EXPECT_NE(h.diagnostics.back().find(c.record), std::string::npos) << h.diagnostics.back();
    }
}

// The signed archive of one package, served with its own signature under another package's
// name, would be installed as that package (and that package's program file removed): the
// signature names its package.
TEST(SignedInstallTest, EachPackageHasItsOwnSignature) {
    RunHarness h;
    h.Load();
    h.session.settings.PackageKeys = KeysSetting({1});
    h.session.settings.RequireSignatures = "1";
    const std::string base = test::kTestDownloadBaseUrl;
    const std::string alfa = h.transfer.content;
    h.http.handler = [&](const std::string& url) {
        if (url == base + "ALFA.zip.sig" || url == base + "BETA.zip.sig")
            return HttpReply{false, SignatureText(1, alfa, "ALFA"), "", 200};
        return HttpReply{false, "OK", "", 200};
    };
    h.PrepareInstall(kNames, {0, 1});
    h.session.v.table.PgmDate[0] = kListCalendarDate;
    h.session.v.table.PgmDate[1] = kListCalendarDate;
    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);
    EXPECT_EQ(h.window.rows[0].color, RowColor::Installed);

    // BETA's download is ALFA's very archive.
    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);
    EXPECT_EQ(h.window.rows[1].color, RowColor::InWork);
    EXPECT_EQ(h.extractor.calls.size(), 1u);
    EXPECT_EQ(h.window.log.back(), texts::kInterrupted);
    EXPECT_EQ(h.diagnostics.back(), "Package BETA refused: the signature is for the package ALFA, "
                                    "not for BETA; its archive " +
                                        h.host.downloadFolder() + "BETA.zip was removed");
}

// A file put in place of the download between its check and its extraction (another process
// writing the download folder) is not what gets extracted: the extraction reads the bytes that
// were checked, and nothing of the check stays behind.
TEST(SignedInstallTest, TheExtractionReadsTheBytesThatWereChecked) {
    RunHarness h;
    h.Load();
    h.session.settings.PackageKeys = KeysSetting({1});
    h.session.settings.RequireSignatures = "1";
    const std::string signedArchive = h.transfer.content;
    h.http.handler = [&](const std::string& url) {
        if (url == kSigUrl) return HttpReply{false, SignatureText(1, signedArchive), "", 200};
        return HttpReply{false, "OK", "", 200};
    };
    const std::string archive = h.host.downloadFolder() + "ALFA.zip";
    const std::string planted = h.host.downloadFolder() + "planted.zip";
    std::string extracted;
    bool swapped = false;
    h.extractor.during = [&](const UnzipOptions& options) {
        {
            std::ofstream out(PathFromText(planted), std::ios::binary);
            out << "PK\x03\x04 the attacker's archive";
        }
        std::error_code ec;
        // Where the checked file is held against replacement (Windows) the swap itself fails.
        fs::rename(PathFromText(planted), PathFromText(archive), ec);
        swapped = !ec;
        if (!swapped) fs::remove(PathFromText(planted), ec);
        extracted = FileContent(options.zipPath);
    };
    h.PrepareInstall(kNames, {0, 1});
    h.session.v.table.PgmDate[0] = kListCalendarDate;

    ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

    ASSERT_EQ(h.extractor.calls.size(), 1u);
    EXPECT_EQ(extracted, signedArchive);
    EXPECT_EQ(h.window.rows[0].color, RowColor::Installed);
#ifndef _WIN32
    EXPECT_TRUE(swapped);
#endif
    // Only the download (swapped or not) is left in the download folder, beside the package's
    // lock file, which is never removed.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(PathFromText(h.host.downloadFolder())))
        if (entry.path().filename() != "ALFA.zip.lock")
            left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"ALFA.zip"});
}

#ifndef _WIN32
// What lies at the download's name when it is checked must be the file itself: a link to the
// very bytes signed, or a FIFO, is refused (and a FIFO does not hang the run).
TEST(SignedInstallTest, OnlyARegularFileIsChecked) {
    const struct {
        const char* name;
        std::function<void(const std::string& archive, const std::string& aside)> plant;
        const char* why;
    } cases[] = {
        {"a link to the signed bytes",
         [](const std::string& archive, const std::string& aside) {
             fs::rename(archive, aside);
             fs::create_symlink(aside, archive);
         },
         " is a link"},
        {"a FIFO",
         [](const std::string& archive, const std::string&) {
             fs::remove(archive);
             ASSERT_EQ(mkfifo(archive.c_str(), 0600), 0);
         },
         " is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.Load();
        h.session.settings.PackageKeys = KeysSetting({1});
        const std::string signedArchive = h.transfer.content;
        const std::string archive = h.host.downloadFolder() + "ALFA.zip";
        const std::string aside = h.host.downloadFolder() + "aside";
        h.http.handler = [&](const std::string& url) {
            if (url != kSigUrl) return HttpReply{false, "OK", "", 200};
            c.plant(archive, aside);
            return HttpReply{false, SignatureText(1, signedArchive), "", 200};
        };
        h.PrepareInstall(kNames, {0, 1});
        h.session.v.table.PgmDate[0] = kListCalendarDate;

        ASSERT_EQ(ExitStatusOf([&] { h.program.OnTimer2Tick(); }), std::nullopt);

        EXPECT_TRUE(h.extractor.calls.empty());
        EXPECT_EQ(h.diagnostics.back(),
                  "Package ALFA refused: the archive could not be read for its signature check: " +
                      archive + c.why + "; its archive " + archive + " was removed");
    }
}
#endif

}  // namespace
}  // namespace morvane
