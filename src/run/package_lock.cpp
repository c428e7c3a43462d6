#include "run/package_lock.h"

#include <string>

#include "core/paths.h"
#include "service/package_download.h"

namespace morvane {

bool HoldPackageFiles(Session& s, FileLock& lock) {
    const std::string& code = s.v.CurrentPgm;
    if (!IsPlainFileCode(code)) return true;
    const std::string file = s.v.WorkRoot + kDownloadFolder + code + kPackageLockSuffix;
    const auto polls = kPackageLockWait / kPackageLockPoll;
    std::string why;
    for (long long poll = 0;; ++poll) {
        const FileLock::Outcome outcome = lock.TakeFile(PathFromText(file), why);
        if (outcome == FileLock::Outcome::Held) {
            if (poll > 0)
                s.Diagnose("Download of " + code + ": the other run let go of " + file +
                           " after " + std::to_string(poll * kPackageLockPoll.count() / 1000) +
                           " s");
            return true;
        }
        if (outcome != FileLock::Outcome::Busy) {
            s.Diagnose("Download of " + code + " not started: cannot hold " + file + " (" + why +
                       ")");
            return false;
        }
        if (poll == polls) {
            s.Diagnose("Download of " + code + " not started: another run has held " + file +
                       " for " + std::to_string(kPackageLockWait.count()) + " minutes");
            return false;
        }
        if (poll == 0)
            s.Diagnose("Waiting for the download of " + code +
                       ": another run that shares the download folder holds " + file);
        // Only Esci and the frame's close get through while it waits, as during a transfer.
        s.window.KeepResponsive();
        s.pause(kPackageLockPoll);
    }
}

}  // namespace morvane
