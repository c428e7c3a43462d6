/*
 * This builds a temporary host installation on disk, connects the program to the fakes and drives
 * it through its event handlers as the main window would. A test constructs a RunHarness, sets up
 * answers with ReplyList or the fakes' fields, then calls Load or PrepareInstall and ticks the
 * timer. Handlers run directly on the test's thread, so their effects are visible as soon as a
 * call returns. Load and TickTimer2 go through ExitStatusOf, which catches the end of the program.
 */
#include "support/run_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "core/paths.h"

namespace morvane::test {

namespace fs = std::filesystem;

HostInstallation::HostInstallation(const std::string& uid) {
    currentDirectory = (root.path() / "cwd").string();
    hostRoot = (root.path() / "host").string();
    workRoot = (root.path() / "work").string();
    // create_directories also makes the missing parents, so cwd, host and work come into being
    // here, before the files below are written into them.
    fs::create_directories(fs::path(currentDirectory) / "Set");
    fs::create_directories(fs::path(hostRoot) / "Upgrade");
    fs::create_directories(fs::path(workRoot) / "Temp");

    std::vector<std::string> fields(18);
    // Fields get distinct fillers, F1 to F18, so a value read from the wrong position can be
    // recognised. The third and seventh are then replaced by the two roots.
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = "F" + std::to_string(i + 1);
    fields[2] = hostRoot;
    fields[6] = workRoot;
    WriteWorkspaceSet(fields);
    WriteBytes(fs::path(hostRoot) / "Upgrade" / "Uid.set", "\"" + uid + "\",\"X\"\r\n");
}

std::string HostInstallation::upgradeFolder() const { return hostRoot + kUpgradeFolder; }

std::string HostInstallation::downloadFolder() const { return workRoot + kDownloadFolder; }

void HostInstallation::WriteWorkspaceSet(const std::vector<std::string>& fields) const {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        // Quotes inside a field are not escaped, so fields must not contain any. Fields a and b
        // give "a","b".
        line += '"' + fields[i] + '"';
    }
    WriteBytes(fs::path(currentDirectory) / "Set" / "Workspace.set", line + "\r\n");
}

std::optional<std::string> ReadTextFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Nothing means the file could not be opened; an empty file gives an empty string instead.
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void SetLastChangeLocal(const fs::path& path, const DateTime& local) {
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so October 2010 is stored as 110 and 9.
    tm.tm_year = local.date.year - 1900;
    tm.tm_mon = local.date.month - 1;
    tm.tm_mday = local.date.day;
    tm.tm_hour = local.time.hour;
    tm.tm_min = local.time.minute;
    tm.tm_sec = local.time.second;
    // Lets mktime work out whether daylight saving applies on that date; a fixed 0 would shift
    // summer times by an hour where it does.
    tm.tm_isdst = -1;
    const std::time_t moment = std::mktime(&tm);
    const auto system = std::chrono::system_clock::from_time_t(moment);
    // File times use their own clock, whose epoch may differ from the system clock's, hence the
    // conversion.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(system));
}

std::vector<std::string> TreeOf(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(entry.path(), root).generic_string());
    // Directory iteration has no fixed order; sorting, together with the forward slashes of
    // generic_string, makes results comparable across platforms.
    std::sort(out.begin(), out.end());
    return out;
}

// Members are initialised in the order they are declared, so host already has its folders when
// session takes the current directory from it, and session exists before program. The callbacks
// capture this, so a harness must stay where it was built and not be copied or moved.
RunHarness::RunHarness(const std::string& uid)
    : uid(uid),
      host(uid),
      session{window,
              http,
              transfer,
              extractor,
              Settings{kTestQueryServiceUrl, kTestDownloadBaseUrl},
              host.currentDirectory,
              [] { return kTestToday; },
              [this](const std::string& text) { diagnostics.push_back(text); },
              SharedValues{},
              true,
              &signatureCheck,
              [this](std::chrono::milliseconds d) { CountPause(pauses, pauseMark, diagnostics.size(), d); }},
      program(session) {
    // Connected last, once program exists; until then a changed row value raises no click.
    window.events = &program;
}

void RunHarness::Load(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    // The pointers refer to the strings in args and are valid only while those live, which covers
    // the OnLoad call.
    for (const auto& a : args) argv.push_back(a.c_str());
    std::optional<int> ended =
        ExitStatusOf([&] { program.OnLoad(static_cast<int>(argv.size()), argv.data()); });
    // A fatal assertion leaves only this method; the calling test carries on unless it checks for
    // the failure itself.
    ASSERT_FALSE(ended.has_value()) << "start-up ended the program with " << *ended;
}

std::string RunHarness::ListPrefix() const {
    // The customer code start-up will read from the identity file, as the service sees it.
    std::string id = uid.substr(0, 4);
    while (!id.empty() && id.front() == ' ') id.erase(0, 1);
    while (!id.empty() && id.back() == ' ') id.pop_back();
    return std::string(kTestQueryServiceUrl) + "?ID=" + id + "&CODT=A";
}

void RunHarness::ReplyList(const std::vector<std::string>& lines) {
    std::string body;
    for (const auto& line : lines) body += line + "\n";
    http.Reply(ListPrefix(), body);
}

void RunHarness::PrepareInstall(const std::vector<std::string>& names,
                                const std::vector<int>& checkedRows,
                                const std::vector<std::string>& codes) {
    // Names beyond the last row are ignored.
    for (std::size_t r = 0; r < names.size() && r < static_cast<std::size_t>(kRowCount); ++r) {
        session.v.table.PgmName[r] = names[r];
        session.v.table.PgmTitle[r] = names[r];
        // Rows without a given code get one from their position: row 0 gets "001", row 1 "002".
        window.rows[r].codPgm = r < codes.size() ? codes[r] : "00" + std::to_string(r + 1);
    }
    // Written straight into the fake rather than through SetPgmValue, so no click is raised and
    // nothing is recorded. The index is unchecked, so the rows given must exist.
    for (int r : checkedRows) window.rows[static_cast<std::size_t>(r)].value = 1;
    session.v.RunStarted = 1;
    // The handler runs at once, so the table, the rows and RunStarted have to be in place before
    // this call.
    program.OnCommand1Click();
}

// Only ProgramEnded is caught; any other exception passes on to the test.
std::optional<int> ExitStatusOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ProgramEnded& ended) {
        return ended.exitStatus;
    }
    return std::nullopt;
}

// Calls the handler directly, whether or not the window shows the timer as enabled. The limit
// keeps a run that never ends from hanging the test, and with maxTicks 0 nothing runs.
std::optional<int> TickTimer2(RunHarness& h, int maxTicks) {
    for (int i = 0; i < maxTicks; ++i) {
        std::optional<int> ended = ExitStatusOf([&] { h.program.OnTimer2Tick(); });
        if (ended) return ended;
    }
    return std::nullopt;
}

}  // namespace morvane::test
