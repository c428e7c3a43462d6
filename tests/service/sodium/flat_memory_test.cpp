// The signature check of a package costs the same memory whatever the size of its archive:
// a large archive is checked in a child process whose address space may grow by no more than
// 32 MiB, with the real SHA-512 and Ed25519.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <fstream>

#include "core/base64.h"
#include "core/checked_archive.h"
#include "core/package_keys.h"
#include "core/paths.h"
#include "core/signature_file.h"
#include "service/package_signature.h"
#include "service/sodium/sodium_signature_check.h"
#include "support/run_harness.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace morvane {
namespace {

#ifndef _WIN32

constexpr std::uint64_t kArchiveBytes = 256ull << 20;
constexpr rlim_t kHeadroom = 32u << 20;

// The size of this process's address space, in bytes.
rlim_t AddressSpace() {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Runs body in a child whose address space is limited to its present size and kHeadroom;
// the child's exit status, or 128 and the signal that ended it.
int InLimitedChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const rlim_t limit = AddressSpace() + kHeadroom;
        const rlimit bound{limit, limit};
        if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FlatMemoryTest, ALargeArchiveIsCheckedAndKeptWithinAFixedMargin) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer reserves terabytes of address space for its own bookkeeping and ends the
    // process where the limit refuses memory, so the limit measures nothing there; the
    // regular build runs this test.
    GTEST_SKIP() << "an address-space limit and a sanitizer's shadow memory do not mix";
#endif
    ASSERT_GE(sodium_init(), 0);
    test::RunHarness h;
    h.Load();
    SodiumSignatureCheck sodium;
    h.session.signatures = &sodium;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    h.session.settings.PackageKeys =
        EncodeBase64(std::string(reinterpret_cast<const char*>(pk), sizeof pk));
    h.session.settings.RequireSignatures = "1";
    h.session.v.CurrentPgm = "ALFA";
    h.session.v.CurrentRow = 0;
    h.session.v.table.PgmDate[0] = CalendarDate{2026, 12, 19};

    // Mostly a hole, with some bytes at the start and the end that the digest must take.
    const std::string archive = h.host.downloadFolder() + "ALFA.zip";
    {
        std::ofstream out(PathFromText(archive), std::ios::binary);
        out << "PK\x03\x04 start";
        out.seekp(static_cast<std::streamoff>(kArchiveBytes - 5));
        out << " end.";
    }
    std::string why;
    const std::unique_ptr<DigestStream> digest = sodium.StartDigest();
    ASSERT_TRUE(ReadInPieces(
        archive, [&](std::string_view p) { digest->Add(p); }, why))
        << why;
    const std::string message = SignedPackageMessage("ALFA", "19/12/2026", digest->Finish());
    SignatureFile file{"ALFA", "19/12/2026", {}};
    crypto_sign_detached(file.signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk);
    const std::string sigText = FormatSignatureFile(file);
    h.http.handler = [&](const std::string&) { return HttpReply{false, sigText, "", 200}; };

    // The vendor's check over a file, and the workstation's check with the copy it extracts.
    EXPECT_EQ(InLimitedChild([&] {
                  const SignatureVerdict verdict = VerifyPackageFile(
                      archive, "ALFA", "19/12/2026", file,
                      {*ParsePackageKeys(h.session.settings.PackageKeys)}, sodium);
                  return verdict.key == std::size_t{0} ? 0 : 1;
              }),
              0);
    EXPECT_EQ(InLimitedChild([&] {
                  if (!AcceptPackageSignature(h.session)) return 1;
                  std::error_code ec;
                  const auto size =
                      std::filesystem::file_size(PathFromText(ArchiveToExtract(h.session)), ec);
                  return !ec && size == kArchiveBytes ? 0 : 2;
              }),
              0)
        << "the check failed or did not end within the margin";
    // A margin that does show an archive held whole: the same limit refuses a buffer of it.
    EXPECT_EQ(InLimitedChild([&] {
                  try {
                      std::string whole(kArchiveBytes, '\0');
                      return whole.empty() ? 0 : 3;
                  } catch (const std::bad_alloc&) {
                      return 4;
                  }
              }),
              4);
}

#else

TEST(FlatMemoryTest, ALargeArchiveIsCheckedAndKeptWithinAFixedMargin) {
    GTEST_SKIP() << "the address-space limit of a child process is a POSIX measure";
}

#endif

}  // namespace
}  // namespace morvane
