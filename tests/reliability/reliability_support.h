#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extract/libzip/libzip_extractor.h"
#include "core/session.h"
#include "run/update_program.h"
#include "service/curl/curl_file_transfer.h"
#include "service/curl/curl_http_client.h"
#include "service/curl/curl_timeouts.h"
#include "status_service.h"
#include "support/fake_window.h"
#include "support/run_harness.h"

namespace morvane::test {

namespace fs = std::filesystem;

// The adapter's time-outs cut to one second for one test, the program's put back afterwards,
// so that a fault that waits out a time-out costs a second and not a minute.
class ShortTimeouts {
public:
    ShortTimeouts();
    ~ShortTimeouts();
    ShortTimeouts(const ShortTimeouts&) = delete;
    ShortTimeouts& operator=(const ShortTimeouts&) = delete;

    static constexpr std::chrono::milliseconds kTimeout{1000};

private:
    CurlTimeouts m_saved;
};

// One entry of a package archive; a name ending with "/" is a folder.
struct ZipEntry {
    std::string name{};
    std::string data{};
};

// Writes an archive through libzip's own writer; stored entries when compress is false.
void WriteZip(const fs::path& path, const std::vector<ZipEntry>& entries, bool compress = true);

// Bytes that do not compress, the same for the same seed.
std::string RandomBytes(std::size_t size, std::uint32_t seed);

// Every file, folder and link below root with its content, to compare a folder before and after.
std::map<std::string, std::string> Contents(const fs::path& root);

// One package the local status service offers.
struct Offer {
    std::string name{};
    std::string localFile{};
    std::string code{};
    std::string date = "15/03/2024";
    std::string time{};
    std::vector<ZipEntry> archive{};  // none: no archive to download
    std::string details{};
};

// The logic wired as the executable wires it, with the real network and extraction adapters,
// the recording window, a host installation in a temporary folder and the local status service
// offering the packages given (or the raw list reply given).
class LiveRun {
public:
    explicit LiveRun(const std::vector<Offer>& offers, const std::string& rawList = "");
    ~LiveRun();

    ScratchFolder serviceFolder;
    HostInstallation host;
    std::unique_ptr<tools::StatusService> service;
    FakeWindow window;
    CurlHttpClient http;
    CurlFileTransfer transfer;
    LibzipExtractor extractor;
    std::vector<std::string> diagnostics;
    // The pauses before the retries of a download, asked for and not waited.
    std::vector<std::chrono::milliseconds> pauses;
    std::size_t pauseMark = 0;
    std::unique_ptr<Session> session;
    std::unique_ptr<UpdateProgram> program;

    // The load handler, interactive mode.
    void Load();
    // Avvia and the one tick of Timer1 that runs the check: the exit status when it ended the
    // program.
    std::optional<int> Check();
    // Continua and the ticks of Timer2, until the program ends or 20 ticks have run.
    std::optional<int> Install();

    // The request lines the service received whose text contains part.
    std::vector<std::string> Requests(const std::string& part) const;
    bool Logged(const std::string& line) const;
    std::string AutoUpdateSet() const { return host.hostRoot + "/Upgrade/AutoUpdate.set"; }
    std::string ArchivePath(const std::string& code) const {
        return host.workRoot + "/Temp/" + code + ".zip";
    }
};

// A mount made by the test and undone when the object goes: where the machine does not allow
// mounting (no privilege, no mount namespace), Make gives none and says why.
class ScopedMount {
public:
    // A tmpfs of the given size over the folder (created when missing).
    static std::unique_ptr<ScopedMount> Tmpfs(const fs::path& folder, std::size_t bytes,
                                              std::string& why);
    // The folder bound read-only onto itself.
    static std::unique_ptr<ScopedMount> ReadOnly(const fs::path& folder, std::string& why);
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

private:
    explicit ScopedMount(fs::path folder) : m_folder(std::move(folder)) {}
    fs::path m_folder;
};

// The file system's immutable flag on a file or folder (chattr +i), which stops root too;
// taken off again when the object goes. Make gives none, saying why, where it cannot be set.
class ScopedImmutable {
public:
    static std::unique_ptr<ScopedImmutable> Make(const fs::path& path, std::string& why);
    ~ScopedImmutable();
    ScopedImmutable(const ScopedImmutable&) = delete;
    ScopedImmutable& operator=(const ScopedImmutable&) = delete;

private:
    explicit ScopedImmutable(fs::path path) : m_path(std::move(path)) {}
    fs::path m_path;
};

// The helper process of these tests (reliability_driver), started with these arguments.
pid_t StartDriver(const std::vector<std::string>& args);
// How a process ended: its exit status, or the signal that ended it (negative), or none when
// it was still running after the time given, in which case it is killed.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds limit);
std::optional<int> RunDriver(const std::vector<std::string>& args,
                             std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace morvane::test
