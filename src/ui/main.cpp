#include <QApplication>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "extract/libzip/libzip_extractor.h"
#include "core/paths.h"
#include "run/run_record.h"
#include "core/session.h"
#include "core/settings.h"
#include "run/update_program.h"
#include "service/curl/curl_file_transfer.h"
#include "service/curl/curl_http_client.h"
#include "ui/held_extractor.h"
#include "service/sodium/sodium_signature_check.h"
#include "ui/update_window.h"

int main(int argc, char** argv) {
    // Takes Qt's own options (-platform and the like) out of argv: what is left is the
    // program's command line.
    QApplication app(argc, argv);
    // The program ends only through the end-program operation (closing the main window
    // included); a message box closed before the main window shows must not end it.
    app.setQuitOnLastWindowClosed(false);

    morvane::UpdateWindow window;
    // Standard error is the run's record: an unattended run started by the host can have it
    // redirected to a file.
    morvane::RunRecord record(window, std::cerr);
    morvane::CurlHttpClient http;
    morvane::CurlFileTransfer transfer;
    morvane::LibzipExtractor libzip;
    // Only the end-to-end tests hold the extraction; without the variable nothing changes.
    const std::string releaseFile = morvane::HoldExtractionReleaseFile();
    morvane::HeldExtractor held(libzip, releaseFile);
    morvane::ArchiveExtractor& extractor =
        releaseFile.empty() ? static_cast<morvane::ArchiveExtractor&>(libzip) : held;
    morvane::SodiumSignatureCheck signatures;

    std::error_code error;
    morvane::Session session{
        .window = record,
        .http = http,
        .transfer = transfer,
        .extractor = extractor,
        .settings = morvane::SettingsFromEnvironment(),
        .currentDirectory = morvane::TextFromPath(std::filesystem::current_path(error)),
        .today = morvane::TodayLocal,
        .diagnostic = [&record](const std::string& text) { record.Diagnostic(text); },
        .v = {},
        .settingsUsable = true,
        .signatures = signatures.Ready() ? &signatures : nullptr};

    morvane::UpdateProgram program(session);
    window.SetEvents(&program);

    // The load runs before the first display, so the operator never sees the design state.
    program.OnLoad(argc - 1, argv + 1);
    window.CenterOnScreen();
    window.show();
    return app.exec();
}
