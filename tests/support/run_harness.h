#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "core/session.h"
#include "run/update_program.h"
#include "support/fake_services.h"
#include "support/scratch_folder.h"
#include "support/fake_window.h"

namespace morvane::test {

inline constexpr const char* kTestQueryServiceUrl = "http://127.0.0.1:8080/MorvaneFtp.asp";
inline constexpr const char* kTestDownloadBaseUrl = "http://127.0.0.1:8080/MorvaneFtp/";
// The day every run of the tests takes as today.
inline constexpr CalendarDate kTestToday{2010, 10, 26};

// True when one of the lines (a record, a log) holds part.
inline bool AnyContains(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// A host installation as the host application leaves it: the current directory with
// Set/Workspace.set, the host root with Upgrade/Uid.set, the work root with its Temp folder.
struct HostInstallation {
    ScratchFolder root;
    std::string currentDirectory;
    std::string hostRoot;
    std::string workRoot;

    // Writes all of it, with an 18-field Workspace.set naming hostRoot and workRoot and a
    // Uid.set whose first field is uid.
    explicit HostInstallation(const std::string& uid = "ABCD1234");

    std::string upgradeFolder() const;   // hostRoot + "/Upgrade/"
    std::string downloadFolder() const;  // workRoot + "/Temp/"

    // Workspace.set as the host writes it: every field quoted, comma-separated, CR LF.
    void WriteWorkspaceSet(const std::vector<std::string>& fields) const;
};

std::optional<std::string> ReadTextFile(const std::filesystem::path& path);
// Gives a file the local last-change date and time.
void SetLastChangeLocal(const std::filesystem::path& path, const DateTime& local);

// Every file and folder below root, as relative paths, sorted.
std::vector<std::string> TreeOf(const std::filesystem::path& root);

// The logic wired to the fakes on a temporary host installation, the way the main window
// wires it: row clicks raised by the window reach the program's handlers.
struct RunHarness {
    std::string uid;
    HostInstallation host;
    FakeWindow window;
    FakeHttpClient http;
    FakeFileTransfer transfer;
    FakeArchiveExtractor extractor;
    FakeSignatureCheck signatureCheck;
    std::vector<std::string> diagnostics;
    // The pauses before the retries of a download, asked for and not waited.
    std::vector<std::chrono::milliseconds> pauses;
    std::size_t pauseMark = 0;
    Session session;
    UpdateProgram program;

    explicit RunHarness(const std::string& uid = "ABCD1234");

    // The load handler with these command-line arguments; fails the test if it ends the
    // program.
    void Load(const std::vector<std::string>& args = {});

    // The URL prefix of the list request for the customer code in the identity file.
    std::string ListPrefix() const;
    void ReplyList(const std::vector<std::string>& lines);

    // Fills the program table and the rows as a check would have (only what the install stage
    // reads), checks the rows given, then presses Continua. names[r] empty leaves row r empty.
    void PrepareInstall(const std::vector<std::string>& names, const std::vector<int>& checkedRows,
                        const std::vector<std::string>& codes = {});
};

// Adds one slice of a pause to pauses. The slices of one pause before a retry come one after
// the other, and a retry's record line ("... retry N of 3 in S s") comes before its pause: a
// slice with no new diagnostic since the last one (mark holds their count then) continues the
// same pause.
inline void CountPause(std::vector<std::chrono::milliseconds>& pauses, std::size_t& mark,
                       std::size_t diagnostics, std::chrono::milliseconds d) {
    if (!pauses.empty() && mark == diagnostics)
        pauses.back() += d;
    else
        pauses.push_back(d);
    mark = diagnostics;
}

// Runs f; the exit status when it ended the program, nothing when it returned.
std::optional<int> ExitStatusOf(const std::function<void()>& f);

// Ticks timer 2 until the program ends or maxTicks have run: the exit status, or nothing.
std::optional<int> TickTimer2(RunHarness& h, int maxTicks);

}  // namespace morvane::test
