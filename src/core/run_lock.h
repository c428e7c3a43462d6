#pragma once

#include <filesystem>
#include <string>

#include "core/file_lock.h"

namespace morvane {

// The lock file in the upgrade folder that keeps a second run off a host installation while
// one works on it: held from Avvia until the run ends or goes back to idle. The file itself
// stays; only the hold on it is the lock.
inline constexpr const char* kRunLockFileName = ".morvane-update.lock";

class RunLock : public FileLock {
public:
    // Takes the lock file kRunLockFileName in folder without waiting. error receives why,
    // for Busy and Failed.
    Outcome Take(const std::filesystem::path& folder, std::string& error) {
        return TakeFile(folder / kRunLockFileName, error);
    }
};

}  // namespace morvane
