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
    if (outcome == RunLock::Outcome::Failed) {
        // No lock file can be made: the upgrade folder is missing or cannot be written, so
        // nothing can be installed there either; the check and its report still run.
        s.Diagnose("Cannot take the run lock " + folderText + kRunLockFileName + ": " + why);
        return;
    }
    if (outcome != RunLock::Outcome::Held) {
        // A lock that cannot be held keeps no other run off: this one must not work on the
        // installation either, nor finish what a killed run left there.
        if (outcome == RunLock::Outcome::Busy)
            s.Diagnose("Another run holds " + folderText + kRunLockFileName + " (" + why +
                       "): this run ends without touching the installation");
        else
            s.Diagnose("Cannot hold the run lock " + folderText + kRunLockFileName + " (" + why +
                       "): this run ends without touching the installation");
        if (!s.v.automatic()) s.window.MessageBox(texts::kRunInProgress);
        s.window.EndProgram(kExitRunInProgress);
    }
    RecoverAtStart(s, folder);
}

}  // namespace morvane
