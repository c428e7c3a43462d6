// morvane-extract-driver ZIP TARGETDIR: extracts one archive the way the install stage does
// and exits with the extraction's result code, so whole-process timings compare it with the
// unzip and bsdtar command lines.
#include <cstdio>
#include <string>

#include "extract/first_program_module.h"
#include "extract/libzip/libzip_extractor.h"
#include "null_session.h"
#include "core/session.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: morvane-extract-driver ZIP TARGETDIR\n");
        return 10;
    }
    morvane::bench::NullWindow window;
    morvane::bench::NullHttpClient http;
    morvane::bench::NullFileTransfer transfer;
    morvane::LibzipExtractor extractor;
    morvane::Session session{
        .window = window,
        .http = http,
        .transfer = transfer,
        .extractor = extractor,
        .settings = {},
        .currentDirectory = {},
        .today = morvane::TodayLocal,
        .diagnostic =
            [](const std::string& text) {
                std::fprintf(stderr, "morvane-extract-driver: %s\n", text.c_str());
            },
        .v = {},
        .settingsUsable = true};

    // The install stage names its target folder with a closing separator.
    std::string target = argv[2];
    if (target.empty() || target.back() != '/') target += '/';
    morvane::UnzipArchive(session, argv[1], target, 1, 1, 0, 1, 0, 0);
    return session.v.UnzipResult;
}
