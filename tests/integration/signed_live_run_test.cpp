// The install stage's signature check with the real network adapter and the real Ed25519 check,
// against the local status service: the answers a network can give for a signature file.
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "core/base64.h"
#include "core/signature_file.h"
#include "fault.h"
#include "run/update_program.h"
#include "service/curl/curl_file_transfer.h"
#include "service/curl/curl_http_client.h"
#include "service/sodium/sodium_signature_check.h"
#include "status_service.h"
#include "support/run_harness.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ExitStatusOf;
using tools::Fault;

// The size is passed on because raw key bytes may include zero, which would cut short a string
// built from the pointer alone.
std::string AsText(const unsigned char* bytes, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// Writes a manifest, an archive and its signature file into a scratch folder, then serves them
// over HTTP. The folder is declared before the service so that it is destroyed after it.
struct SignedVendor {
    test::ScratchFolder folder;
    std::string publicKey;  // base64, as PackageKeys takes it
    std::unique_ptr<tools::StatusService> service;

    // One package, GESTIONE, with its archive signed by a key made here.
    SignedVendor() {
        // Needed before any key is made. It returns 1 when the library is already initialised, as
        // from the second case on, so only a negative result is a failure.
        EXPECT_GE(sodium_init(), 0);
        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        unsigned char sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        publicKey = EncodeBase64(AsText(pk, sizeof pk));
        const std::string archive = "PK\x03\x04" + std::string(50000, 'g');
        Digest digest{};
        crypto_hash_sha512(digest.data(), reinterpret_cast<const unsigned char*>(archive.data()),
                           archive.size());
        // What gets signed is the name, the date and the SHA-512 digest together, not the archive
        // bytes. The same name and date stand in the signature file and in the manifest row, so
        // change them together.
        const std::string message = SignedPackageMessage("GESTIONE", "26/10/2010", digest);
        SignatureFile file{"GESTIONE", "26/10/2010", {}};
        crypto_sign_detached(file.signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), sk);
        test::WriteBytes(folder.path() / "manifest.tsv",
                         "GESTIONE\tg.exe\t001\t26/10/2010\t10:15:00\n");
        test::WriteBytes(folder.path() / "GESTIONE.zip", archive);
        test::WriteBytes(folder.path() / "GESTIONE.zip.sig", FormatSignatureFile(file));
        service = std::make_unique<tools::StatusService>(folder.path());
    }
};

// Each case plays a whole run by calling the window's handlers in order: load, check, install. A
// refused signature must leave the archive neither extracted nor kept, with the reason recorded.
TEST(SignedLiveRunTest, OnlyAWholeValidSignatureLetsThePackageThrough) {
    const struct {
        const char* name;
        std::optional<Fault> fault;  // on the signature file
        bool installed;
        // A fragment looked for inside the diagnostics. For the closed connection it stops at the
        // bracket, which leaves the transport's own wording open.
        const char* record;
    } cases[] = {
        {"as served", std::nullopt, true, "signature verified with key 1 of 1"},
        {"drip-fed", Fault::Drip(7, 1ms), true, "signature verified with key 1 of 1"},
        {"server error", Fault::Status500(), false, "could not be fetched (HTTP 500)"},
        {"not found", Fault::Status404(), false, "(HTTP 404) and signatures are required"},
        {"connection closed half-way", Fault::CloseWithLength(20), false, "could not be fetched ("},
        {"redirected to the archive", Fault::Redirect("/MorvaneFtp/GESTIONE.zip"), false,
         "is malformed: its first line is not \"morvane-package-signature 1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedVendor vendor;
        // Only the signature file's path is disturbed; the manifest and the archive are still
        // served whole, so a refusal comes from the signature alone.
        if (c.fault) vendor.service->setFault("/MorvaneFtp/GESTIONE.zip.sig", *c.fault);
        test::HostInstallation host;
        test::FakeWindow window;
        CurlHttpClient http;
        CurlFileTransfer transfer;
        test::FakeArchiveExtractor extractor;
        SodiumSignatureCheck signatures;
        std::vector<std::string> diagnostics;
        // The vendor's public key is the only one configured, hence "key 1 of 1" in the records.
        Session session{window,
                        http,
                        transfer,
                        extractor,
                        Settings{vendor.service->queryServiceUrl(),
                                 vendor.service->downloadBaseUrl(), vendor.publicKey, "1"},
                        host.currentDirectory,
                        [] { return test::kTestToday; },
                        [&](const std::string& text) { diagnostics.push_back(text); },
                        SharedValues{},
                        true,
                        &signatures};
        UpdateProgram program(session);
        window.events = &program;
        // An empty status means the handler returned without ending the program; the later steps
        // need that.
        ASSERT_EQ(ExitStatusOf([&] { program.OnLoad(0, nullptr); }), std::nullopt);
        program.OnCommand4Click();
        ASSERT_EQ(ExitStatusOf([&] { program.OnTimer1Tick(); }), std::nullopt);
        program.OnCommand1Click();
        ASSERT_EQ(ExitStatusOf([&] { program.OnTimer2Tick(); }), std::nullopt);

        bool recorded = false;
        // One matching line is enough, wherever it stands among the others.
        for (const std::string& line : diagnostics)
            recorded = recorded || line.find(c.record) != std::string::npos;
        EXPECT_TRUE(recorded) << testing::PrintToString(diagnostics);
        EXPECT_EQ(extractor.calls.size(), c.installed ? 1u : 0u);
        EXPECT_EQ(fs::exists(host.downloadFolder() + "GESTIONE.zip"), c.installed);
        // A refused package keeps the in-work colour, as its install never completed.
        EXPECT_EQ(window.rows[0].color, c.installed ? RowColor::Installed : RowColor::InWork);
    }
}

}  // namespace
}  // namespace morvane
