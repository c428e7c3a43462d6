// morvane-download-driver URL FILE: one package download through the libcurl adapter, with
// a progress callback as the window would have one. Exit status 0 on success, 1 otherwise.
#include <cstdint>
#include <cstdio>
#include <string>

#include "service/curl/curl_file_transfer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: morvane-download-driver URL FILE\n");
        return 2;
    }
    morvane::CurlFileTransfer transfer;
    // Kept so the callback cannot be optimised away; its cost is part of what is measured.
    volatile std::int64_t lastDone = 0;
    std::string error;
    const bool ok = transfer.Download(
        argv[1], argv[2], [&](std::int64_t done, std::int64_t) { lastDone = done; }, error);
    if (!ok) {
        std::fprintf(stderr, "morvane-download-driver: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
