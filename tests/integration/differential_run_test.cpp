// A new release of a package installed with the real adapters against the local status
// service, with the previous release's archive still in the download folder.
#include <gtest/gtest.h>
#include <sodium.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <memory>

#include "core/base64.h"
#include "core/run_lock.h"
#include "extract/libzip/libzip_extractor.h"
#include "core/signature_file.h"
#include "run/update_program.h"
#include "service/curl/curl_file_transfer.h"
#include "service/curl/curl_http_client.h"
#include "service/curl/curl_range_fetcher.h"
#include "service/sodium/sodium_signature_check.h"
#include "status_service.h"
#include "support/run_harness.h"
#include "support/zip_fixture.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ExitStatusOf;
using test::HostInstallation;

// The bytes follow from the seed alone, so equal seeds give equal contents in both releases and a
// changed seed makes a changed file. The unsigned arithmetic wraps, and each byte is taken from
// bits 16 to 23 of the state, since the low bits of such a generator repeat after short periods.
std::string Noise(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    return s;
}

// A release of the package: thirty files, deflated by libzip with their times; in the second
// release two of them changed.
void WriteRelease(const fs::path& path, int release) {
    int error = 0;
    zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    // libzip keeps pointers into these strings and reads them only in zip_close, so they must live
    // until then. The reserve for 30 keeps the strings from being moved as the vector grows.
    static std::vector<std::string> contents;
    contents.clear();
    contents.reserve(30);
    for (int i = 0; i < 30; ++i) {
        // The changed files take seeds 500 and 517, outside the 0 to 29 of the others.
        const bool changed = release == 2 && (i == 0 || i == 17);
        // Half noise, half text: deflate has something to do.
        contents.push_back(Noise(6000, unsigned(i + (changed ? 500 : 0))) +
                           std::string(6000, char('a' + i % 26)));
        // Every third file, f0 to f27, goes under Dati: ten there and twenty at the root. Of the
        // two changed files, f0.dat lies inside the folder and f17.bin outside it.
        const std::string name = i % 3 == 0 ? "Dati/f" + std::to_string(i) + ".dat"
                                            : "f" + std::to_string(i) + ".bin";
        zip_source_t* source =
            zip_source_buffer(archive, contents.back().data(), contents.back().size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        // The files are a minute apart. A ZIP entry's basic time counts in steps of two seconds,
        // so a changed file's 7 extra seconds still show, where a single one could be lost.
        zip_file_set_mtime(archive, zip_uint64_t(index), 1287000000 + i * 60 + (changed ? 7 : 0),
                           0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// Offers the second release of one package. The folder is declared before the service, so it is
// made first and goes last, after the service that serves from it.
struct Vendor {
    test::ScratchFolder folder;
    std::unique_ptr<tools::StatusService> service;
    Vendor() {
        test::WriteBytes(folder.path() / "manifest.tsv", "GESTIONE\tg.exe\t001\t26/10/2010\n");
        WriteRelease(folder.path() / "GESTIONE.zip", 2);
        service = std::make_unique<tools::StatusService>(folder.path());
    }
    std::string Archive() const { return test::ReadTextFile(folder.path() / "GESTIONE.zip").value(); }
};

// One run of the program with the real adapters and a fake window. The diagnostics function holds
// this and the window points at program, so the object must stay where it was built.
struct HostRun {
    test::FakeWindow window;
    CurlHttpClient http;
    CurlFileTransfer transfer;
    CurlRangeFetcher ranges;
    LibzipExtractor extractor;
    std::vector<std::string> diagnostics;
    Session session;
    UpdateProgram program;

    // Declared after session, so it is constructed later: the session's initialiser may take its
    // address but not use it.
    SodiumSignatureCheck signatures;

    // The keys decide three things together: the key text, the "1" after it and the pointer to the
    // signature check. Without keys the session gets two empty strings and a null pointer.
    HostRun(const HostInstallation& host, const tools::StatusService& service,
            const std::string& differential = "", const std::string& keys = "")
        : session{window,
                  http,
                  transfer,
                  extractor,
                  Settings{service.queryServiceUrl(), service.downloadBaseUrl(), keys,
                           keys.empty() ? "" : "1", "", differential},
                  host.currentDirectory,
                  [] { return test::kTestToday; },
                  [this](const std::string& text) { diagnostics.push_back(text); },
                  SharedValues{},
                  true,
                  keys.empty() ? nullptr : &signatures,
                  [](std::chrono::milliseconds) {},
                  &ranges},
          program(session) {
        window.events = &program;
    }

    // Loads the program, starts the check, then the install, as the operator would. An exit before
    // the install gives -1 whatever its status, so a run that ends early because nothing is newer
    // cannot pass for a finished install. An empty result means that 20 ticks did not end it.
    std::optional<int> Complete() {
        if (ExitStatusOf([&] { program.OnLoad(0, nullptr); })) return -1;
        program.OnCommand4Click();
        if (ExitStatusOf([&] { program.OnTimer1Tick(); })) return -1;
        program.OnCommand1Click();
        for (int i = 0; i < 20; ++i)
            if (auto ended = ExitStatusOf([&] { program.OnTimer2Tick(); })) return ended;
        return std::nullopt;
    }

    // Part of a line is enough, so a test need not know the byte count in front of " bytes, the
    // whole archive".
    bool Said(const std::string& text) const {
        for (const std::string& line : diagnostics)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

// Every file below root with its content and its time of last change (a folder the archive
// does not hold gets the time it was made, which differs from one run to the other).
std::map<std::string, std::pair<std::string, fs::file_time_type>> TreeWithTimes(
    const fs::path& root) {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Relative names with forward slashes give two installations the same keys.
        const std::string name = fs::relative(entry.path(), root).generic_string();
        // The host's own files, written when each installation was made.
        if (name == kRunLockFileName || name == "AutoUpdate.set" || name == "Uid.set") continue;
        if (!entry.is_regular_file()) {
            out[name] = {"<folder>", {}};
            continue;
        }
        out[name] = {test::ReadTextFile(entry.path()).value_or("?"),
                     fs::last_write_time(entry.path())};
    }
    return out;
}

// A missing archive gives an empty string, so the comparison with the served bytes fails instead
// of throwing.
std::string ArchiveIn(const HostInstallation& host) {
    return test::ReadTextFile(host.downloadFolder() + "GESTIONE.zip").value_or("");
}

TEST(DifferentialRunTest, ANewReleaseIsRebuiltAndInstallsAsTheWholeDownloadDoes) {
    Vendor vendor;
    // The first host has no earlier archive and serves as the reference; the second holds release
    // 1, from which 28 unchanged entries can be copied.
    HostInstallation whole, rebuilt;
    WriteRelease(rebuilt.downloadFolder() + "GESTIONE.zip", 1);
    {
        HostRun run(whole, *vendor.service);
        ASSERT_EQ(run.Complete(), kExitNormal);
        EXPECT_TRUE(run.Said(" bytes, the whole archive")) << run.diagnostics.front();
    }
    // The service also recorded the first run's requests; this count lets the checks below index
    // only the second run's.
    const std::size_t before = vendor.service->requests().size();
    {
        HostRun run(rebuilt, *vendor.service);
        ASSERT_EQ(run.Complete(), kExitNormal);
        EXPECT_TRUE(run.Said("rebuilt from the previous archive")) << run.diagnostics.front();
        EXPECT_TRUE(run.Said("28 of 30 entries copied")) << run.diagnostics.front();
    }
    EXPECT_EQ(ArchiveIn(rebuilt), vendor.Archive());
    EXPECT_EQ(ArchiveIn(whole), vendor.Archive());
    const auto rebuiltTree = TreeWithTimes(rebuilt.upgradeFolder());
    const auto wholeTree = TreeWithTimes(whole.upgradeFolder());
    EXPECT_EQ(rebuiltTree.size(), wholeTree.size());
    EXPECT_EQ(rebuiltTree.size(), 31u);  // thirty files and their folder
    for (const auto& [name, file] : wholeTree) {
        const auto other = rebuiltTree.find(name);
        ASSERT_NE(other, rebuiltTree.end()) << name;
        // EXPECT_TRUE keeps the 12000 bytes of each file out of a failure message.
        EXPECT_TRUE(other->second.first == file.first) << name << " differs";
        EXPECT_TRUE(other->second.second == file.second) << name << " has another time";
    }
    // The archive, beside the package's lock file, which is never removed.
    EXPECT_EQ(test::TreeOf(rebuilt.downloadFolder()),
              (std::vector<std::string>{"GESTIONE.zip", "GESTIONE.zip.lock"}));
    // The list request, the tail, the parts, the install report.
    const auto requests = vendor.service->requests();
    // Asserted, since the indexes below need these four requests to exist.
    ASSERT_EQ(requests.size() - before, 4u);
    EXPECT_NE(requests[before + 1].find("Range: bytes=-16384"), std::string::npos);
    EXPECT_NE(requests[before + 2].find("Range: bytes="), std::string::npos);
}

// A previous archive whose entry has the directory's fields but other bytes: only the
// extraction's CRC check can tell, and the whole archive then comes in the same run.
TEST(DifferentialRunTest, ARebuiltArchiveThatFailsItsExtractionIsReplacedByTheWholeOne) {
    std::vector<test::ZipFixtureEntry> entries;
    for (int i = 0; i < 10; ++i)
        entries.push_back({"file" + std::to_string(i) + ".txt", Noise(5000, unsigned(i))});
    Vendor vendor;
    const std::string served = test::MakeZipBytes(entries);
    test::WriteBytes(vendor.folder.path() / "GESTIONE.zip", served);
    std::string damaged = served;
    // The local header's 30 bytes and the name's 9 put the data at offset 39, so offset 139 is
    // byte 100 of file0.txt. Flipping bits keeps every length and offset, and the directory still
    // states the CRC of the undamaged data.
    damaged[30 + 9 + 100] ^= 0x55;  // inside file0.txt's stored data
    HostInstallation host;
    test::WriteBytes(host.downloadFolder() + "GESTIONE.zip", damaged);
    HostRun run(host, *vendor.service);
    ASSERT_EQ(run.Complete(), kExitNormal);
    EXPECT_TRUE(run.Said("rebuilt from the previous archive"));
    EXPECT_TRUE(run.Said("thrown away, since its extraction found a damaged entry"));
    EXPECT_EQ(ArchiveIn(host), served);
    EXPECT_EQ(test::ReadTextFile(host.upgradeFolder() + "file0.txt"), entries[0].data);
    EXPECT_EQ(run.window.rows[0].color, RowColor::Installed);
}

// The same damage with signatures: the signature over the rebuilt archive refuses it, and the
// whole archive, which it accepts, comes in the same run.
TEST(DifferentialRunTest, ARebuiltArchiveRefusedByItsSignatureIsReplacedByTheWholeOne) {
    // sodium_init gives 1 when the library is already initialised and -1 on failure, so both 0 and
    // 1 are good.
    ASSERT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    std::vector<test::ZipFixtureEntry> entries;
    for (int i = 0; i < 10; ++i)
        entries.push_back({"file" + std::to_string(i) + ".txt", Noise(5000, unsigned(i))});
    Vendor vendor;
    const std::string served = test::MakeZipBytes(entries);
    test::WriteBytes(vendor.folder.path() / "GESTIONE.zip", served);
    // Signed for the package and the release date the list shows.
    Digest digest{};
    // What is signed is a message made from the name, the date and this SHA-512 hash, not the
    // archive itself. Name and date must match the manifest line of Vendor, or the whole archive
    // would be refused too.
    crypto_hash_sha512(digest.data(), reinterpret_cast<const unsigned char*>(served.data()),
                       served.size());
    const std::string message = SignedPackageMessage("GESTIONE", "26/10/2010", digest);
    SignatureFile file{"GESTIONE", "26/10/2010", {}};
    crypto_sign_detached(file.signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk);
    test::WriteBytes(vendor.folder.path() / "GESTIONE.zip.sig", FormatSignatureFile(file));
    std::string damaged = served;
    damaged[30 + 9 + 100] ^= 0x55;
    HostInstallation host;
    test::WriteBytes(host.downloadFolder() + "GESTIONE.zip", damaged);
    // The key is raw bytes that may include zeros, so the string is built with an explicit length.
    HostRun run(host, *vendor.service, "",
                EncodeBase64(std::string(reinterpret_cast<const char*>(pk), sizeof pk)));
    ASSERT_EQ(run.Complete(), kExitNormal);
    EXPECT_TRUE(run.Said("rebuilt from the previous archive"));
    EXPECT_TRUE(run.Said("thrown away, since its signature check failed"));
    EXPECT_EQ(ArchiveIn(host), served);
    EXPECT_EQ(test::ReadTextFile(host.upgradeFolder() + "file0.txt"), entries[0].data);
}

TEST(DifferentialRunTest, TheSettingZeroFetchesEveryArchiveWhole) {
    Vendor vendor;
    HostInstallation host;
    // The same earlier archive led to a rebuild in the first test, so here only the setting
    // accounts for the whole download.
    WriteRelease(host.downloadFolder() + "GESTIONE.zip", 1);
    HostRun run(host, *vendor.service, "0");
    ASSERT_EQ(run.Complete(), kExitNormal);
    EXPECT_TRUE(run.Said(" bytes, the whole archive"));
    EXPECT_EQ(ArchiveIn(host), vendor.Archive());
    for (const std::string& request : vendor.service->requests())
        EXPECT_EQ(request.find("Range:"), std::string::npos) << request;
}

}  // namespace
}  // namespace morvane
