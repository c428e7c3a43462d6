#include "run/run_guard.h"

#include <filesystem>
#include <string>

#include "core/paths.h"
#include "core/texts.h"
#include "run/start_recovery.h"

namespace morvane {

void GuardTheRun(Session& s, RunLock& lock) {
    const std::string folderText = s.v.HostRoot + kUpgradeFolder;
    const std::filesystem::path folder = PathFromText(folderText);
    std::string why;
    const RunLock::Outcome outcome = lock.Take(folder, why);
    if (outcome == RunLock::Outcome::Busy) {
        s.Diagnose("Another run holds " + folderText + kRunLockFileName + " (" + why +
                   "): this run ends without touching the installation");
        if (!s.v.automatic()) s.window.MessageBox(texts::kRunInProgress);
        s.window.EndProgram(kExitRunInProgress);
    }
    if (outcome == RunLock::Outcome::Failed) {
        // Nothing can be installed there either; the check and its report still run.
        s.Diagnose("Cannot take the run lock " + folderText + kRunLockFileName + ": " + why);
        return;
    }
    RecoverAtStart(s, folder);
}

}  // namespace morvane
