#include "extract/first_program_module.h"

#include <algorithm>

#include "core/texts.h"

namespace morvane {

namespace {

// Routes the extraction's callbacks to the module's procedures and the window.
class ModuleCallbacks final : public UnzipCallbacks {
public:
    explicit ModuleCallbacks(Session& s) : m_session(s) {}

    std::int32_t Print(const std::string& text) override { return UnzipPrintCallback(text); }
    std::int32_t Replace(const std::string& name) override {
        return UnzipReplaceCallback(m_session, name);
    }
    std::int32_t Password() override { return UnzipPasswordCallback(); }
    void Message(std::uint64_t, const std::string&) override { UnzipMessageCallback(); }
    void Progress(std::int64_t done, std::int64_t total) override {
        m_session.window.ShowProgress(done, total);
    }

private:
    Session& m_session;
};

}  // namespace

void UnzipArchive(Session& s, const std::string& ZipPath, const std::string& TargetDir,
                  std::int16_t PromptOverwrite, std::int16_t OverwriteFiles, std::int16_t ListOnly,
                  std::int16_t UseFolderNames, std::int32_t IncludeCount,
                  std::int32_t ExcludeCount, const std::vector<std::string>& obsoleteFiles,
                  const std::string& reportCode) {
    UnzipOptions options;
    options.zipPath = ZipPath;
    options.targetDir = TargetDir;
    options.promptOverwrite = PromptOverwrite != 0;
    options.overwriteFiles = OverwriteFiles != 0;
    options.listOnly = ListOnly != 0;
    options.useFolderNames = UseFolderNames != 0;
    options.obsoleteFiles = obsoleteFiles;
    options.reportCode = reportCode;
    // The include and exclude lists are never filled: a count other than 0 names entries that
    // are not there.
    if (IncludeCount < 0 || ExcludeCount < 0) {
        s.v.UnzipResult = kUnzipBadParameter;
        return;
    }
    options.include.assign(static_cast<std::size_t>(IncludeCount), std::string());
    options.exclude.assign(static_cast<std::size_t>(ExcludeCount), std::string());

    ModuleCallbacks callbacks(s);
    std::string error;
    s.v.UnzipResult = s.extractor.Extract(options, callbacks, error);
    s.window.HideProgress();
    if (s.v.UnzipResult != kUnzipOk) s.Diagnose(ZipPath + ": " + error);
}

std::int32_t UnzipPrintCallback(const std::string&) { return 0; }

std::int32_t UnzipReplaceCallback(Session& s, const std::string& name) {
    // The library hands over a buffer of at most 256 bytes, ended by a zero byte.
    std::string shown = name.substr(0, std::min<std::size_t>(name.find('\0'), 256));
    YesNoCancel answer = s.window.AskYesNoCancel(
        texts::kReplacePrefix + shown + texts::kReplaceSuffix, texts::kReplaceTitle);
    switch (answer) {
        case YesNoCancel::No: return kReplaceNo;
        case YesNoCancel::Cancel: return kReplaceCancel;
        case YesNoCancel::Yes:
        case YesNoCancel::NotShown: break;
    }
    return kReplaceYes;
}

std::int32_t UnzipPasswordCallback() { return 1; }

void UnzipMessageCallback() {}

}  // namespace morvane
