#include "startup/load_sequence.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/log.h"
#include "core/paths.h"
#include "core/program_version.h"
#include "core/texts.h"
#include "startup/host_files.h"

namespace morvane {

namespace {

// The command line as one text, the way the host hands it over: the arguments after the
// program name, separated by a blank.
std::string CommandLineText(int argc, const char* const* argv) {
    std::string text;
    for (int i = 0; i < argc; ++i) {
        if (argv == nullptr || argv[i] == nullptr) continue;
        if (i > 0) text += ' ';
        text += argv[i];
    }
    return text;
}

std::string TrimBlanks(const std::string& text) {
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

}  // namespace

void RunLoadSequence(Session& s, int argc, const char* const* argv) {
    SharedValues& v = s.v;

    v.AutoMode.clear();
    if (TrimBlanks(CommandLineText(argc, argv)) == "1") v.AutoMode = "1";

    s.window.SetCaption(texts::kDesignCaption + std::to_string(ProgramRevision()));
    s.window.SetWindowStateNormal();

    const std::string workspacePath = s.currentDirectory + kWorkspaceSetPath;
    std::optional<WorkspaceSettings> workspace = ReadWorkspaceSet(workspacePath);
    if (!workspace) {
        s.Diagnose("Cannot open " + workspacePath);
        if (!v.automatic()) s.window.MessageBox(texts::kHostNotFound);
        s.window.EndProgram(kExitHostNotFound);
    }
    v.HostRoot = workspace->HostRoot;
    v.WorkRoot = workspace->WorkRoot;

    // A missing or unreadable identity file gives an empty customer code, without a word.
    v.CustomerCode = ReadCustomerCode(v.HostRoot + kUidSetPath);

    s.window.SetCommandEnabled(CommandId::Command1, false);
    s.window.SetCommandEnabled(CommandId::Command2, false);

    s.window.SetLabelCaption(LabelId::Label2, v.CustomerCode);
    // Usually there from an earlier run; that, or any other failure to create it, is no concern.
    std::error_code ignored;
    std::filesystem::create_directory(PathFromText(s.currentDirectory + kStartupTempFolder),
                                      ignored);

    if (std::optional<std::string> problem = SettingsProblem(s.settings)) {
        Log(s, *problem, kLogSelect);
        s.Diagnose(*problem);
        s.settingsUsable = false;
    }
}

void OnWindowActivated(Session& s) { s.window.SetWindowStateNormal(); }

}  // namespace morvane
