#include <QApplication>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "core/paths.h"
#include "core/session.h"
#include "core/settings.h"
#include "extract/libzip/libzip_extractor.h"
#include "run/record_file.h"
#include "run/run_record.h"
#include "run/update_program.h"
#include "service/curl/curl_file_transfer.h"
#include "service/curl/curl_range_fetcher.h"
#include "service/curl/curl_http_client.h"
#include "service/curl/curl_tls.h"
#include "service/sodium/sodium_signature_check.h"
#include "ui/standard_error.h"
#include "ui/update_window.h"

#ifdef MORVANE_TEST_HOOKS
#include "core/testing/environment_step_hooks.h"
#include "ui/held_extractor.h"
#endif

int main(int argc, char** argv) {
    morvane::IgnoreBrokenPipes();
    // Asked before anything opens a file (see StandardErrorIsOpen).
    const bool standardErrorOpen = morvane::StandardErrorIsOpen();
    // Takes Qt's own options (-platform and the like) out of argv: what is left is the
    // program's command line.
    QApplication app(argc, argv);
    // The program ends only through the end-program operation (closing the main window
    // included); a message box closed before the main window shows must not end it.
    app.setQuitOnLastWindowClosed(false);

    std::error_code error;
    const std::string currentDirectory =
        morvane::TextFromPath(std::filesystem::current_path(error));
    const morvane::Settings settings = morvane::SettingsFromEnvironment();
    morvane::SetCurlCaFile(settings.CaFile);

    morvane::UpdateWindow window;
    // Standard error is the run's record: an unattended run started by the host can have it
    // redirected to a file. A program with no standard error (started from a shortcut)
    // appends the same lines to Temp\morvane-update.log instead.
    std::optional<morvane::AppendingFileStream> recordFile;
    std::ostream* recordStream = &std::cerr;
    if (!standardErrorOpen) {
        recordFile.emplace(morvane::RecordFilePath(currentDirectory));
        recordStream = &*recordFile;
    }
    morvane::RunRecord record(window, *recordStream);
    morvane::CurlHttpClient http;
    morvane::CurlFileTransfer transfer;
    morvane::CurlRangeFetcher ranges;
    morvane::LibzipExtractor libzip;
#ifdef MORVANE_TEST_HOOKS
    // The program built for the end-to-end tests: they stop it, make it fail or hold its
    // extractions at named steps through the environment; without the variables nothing
    // changes.
    morvane::UseEnvironmentStepHooks();
    const std::string releaseFile = morvane::HoldExtractionReleaseFile();
    morvane::HeldExtractor held(libzip, releaseFile);
    morvane::ArchiveExtractor& extractor =
        releaseFile.empty() ? static_cast<morvane::ArchiveExtractor&>(libzip) : held;
#else
    morvane::ArchiveExtractor& extractor = libzip;
#endif
    morvane::SodiumSignatureCheck signatures;

    morvane::Session session{
        .window = record,
        .http = http,
        .transfer = transfer,
        .extractor = extractor,
        .settings = settings,
        .currentDirectory = currentDirectory,
        .today = morvane::TodayLocal,
        .diagnostic = [&record](const std::string& text) { record.Diagnostic(text); },
        .v = {},
        .settingsUsable = true,
        .signatures = signatures.Ready() ? &signatures : nullptr,
        .ranges = &ranges};

    morvane::UpdateProgram program(session);
    window.SetEvents(&program);

    // The load runs before the first display, so the operator never sees the design state.
    program.OnLoad(argc - 1, argv + 1);
    window.CenterOnScreen();
    window.show();
    return app.exec();
}
