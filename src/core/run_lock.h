#pragma once

#include <filesystem>
#include <string>

namespace morvane {

// The lock file in the upgrade folder that keeps a second run off a host installation while
// one runs: held exclusively for the whole run (flock on Linux, a file opened without sharing
// on Windows). The system lets it go when the process ends, however it ends, so a killed run
// never blocks the next one. The file itself stays; only the hold on it is the lock.
inline constexpr const char* kRunLockFileName = ".morvane-update.lock";

class RunLock {
public:
    enum class Outcome {
        Held,    // this run holds the lock
        Busy,    // another run holds it
        Failed,  // the lock file cannot be opened (a missing or unwritable folder)
    };

    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes the lock file kRunLockFileName in folder without waiting. error receives why,
    // for Busy and Failed.
    Outcome Take(const std::filesystem::path& folder, std::string& error);

private:
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

}  // namespace morvane
