// The helper process of the reliability tests: one extraction or one download as the install
// stage runs it, in a process of its own, so that a test can kill it half-way or hold it to a
// file-size limit without touching the test process.
//
//   reliability_driver extract ZIP TARGET [--file-size-limit BYTES]
//       UnzipArchive with the install stage's arguments (the archive's name + ".exe" is the old
//       program file that goes once the extraction succeeded); exits with UnzipResult.
//   reliability_driver download URL FILE [--file-size-limit BYTES]
//       DownloadFile; exits 0 when it returned True, 1 otherwise.

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/first_program_module.h"
#include "extract/libzip/libzip_extractor.h"
#include "core/session.h"
#include "service/curl/curl_file_transfer.h"
#include "service/package_download.h"
#include "support/fake_services.h"
#include "support/fake_window.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: reliability_driver extract ZIP TARGET [--file-size-limit BYTES]\n"
                 "       reliability_driver download URL FILE [--file-size-limit BYTES]\n");
    return 64;
}

// Writes past the limit fail with EFBIG instead of killing the process, as a full disk does.
bool LimitFileSize(const char* text) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') return false;
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[3] == "--file-size-limit") {
        if (!LimitFileSize(args[4].c_str())) return Usage();
        args.resize(3);
    }
    if (args.size() != 3) return Usage();

    morvane::test::FakeWindow window;
    morvane::test::FakeHttpClient http;
    morvane::CurlFileTransfer transfer;
    morvane::LibzipExtractor extractor;
    morvane::Session s{window,
                       http,
                       transfer,
                       extractor,
                       morvane::Settings{},
                       std::string(),
                       morvane::TodayLocal,
                       [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); },
                       morvane::SharedValues{},
                       true};

    if (args[0] == "extract") {
        const std::string program = std::filesystem::path(args[1]).stem().string() + ".exe";
        morvane::UnzipArchive(s, args[1], args[2], 1, 1, 0, 1, 0, 0, {program});
        return s.v.UnzipResult;
    }
    if (args[0] == "download") return morvane::DownloadFile(s, args[1], args[2]) ? 0 : 1;
    return Usage();
}
