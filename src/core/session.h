#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/archive_extractor.h"
#include "core/calendar.h"
#include "core/checked_archive.h"
#include "core/run_lock.h"
#include "core/settings.h"
#include "core/shared_values.h"
#include "core/signature_check.h"
#include "core/window.h"
#include "core/file_transfer.h"
#include "core/http_client.h"
#include "core/range_fetcher.h"

namespace morvane {

// What every handler works on: the shared values and the program's connections to the
// outside (the window, the network, the extraction library, the clock).
struct Session {
    Window& window;
    HttpClient& http;
    FileTransfer& transfer;
    ArchiveExtractor& extractor;
    Settings settings;
    // The process's current directory at start, as text without a trailing separator.
    std::string currentDirectory;
    std::function<CalendarDate()> today = TodayLocal;
    // Why something failed (the file, the URL, the library's message): written to the run
    // record, never to the window, whose texts are fixed.
    std::function<void(const std::string&)> diagnostic;

    SharedValues v;
    // False when a setting is unusable: no request is sent then.
    bool settingsUsable = true;
    // The check of the packages' signatures, used only when PackageKeys names a key; with
    // none here, a package that should be checked is refused.
    SignatureCheck* signatures = nullptr;

    // Waits one short slice of the pause between two attempts at a download cut by the line
    // (the window is kept responsive between slices); tests make it instant.
    std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };

    // Range requests for the differential download of a new release; none: every archive
    // comes whole.
    RangeFetcher* ranges = nullptr;
    // The last package's archive was rebuilt from the previous one rather than fetched whole.
    bool archiveRebuilt = false;

    // The clock that bounds a download in time; tests move it on.
    std::function<std::chrono::steady_clock::time_point()> steadyNow = [] {
        return std::chrono::steady_clock::now();
    };

    // The archive of the package in work as its signature check read it, when it was checked:
    // its extraction reads those bytes, whatever the download folder holds by then.
    std::shared_ptr<CheckedArchive> checkedArchive{};
    // The installation's run lock: taken at Avvia (GuardTheRun), let go of when the run ends
    // or goes back to idle, so that a window standing open keeps no other run off.
    RunLock runLock{};

    void Diagnose(const std::string& text) const {
        if (diagnostic) diagnostic(text);
    }
};

}  // namespace morvane
