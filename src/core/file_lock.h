#pragma once

#include <filesystem>
#include <string>

namespace morvane {

// A file held exclusively by one process at a time: flock on Linux, a file opened without
// sharing on Windows. The system lets it go when the process ends, however it ends, so a
// killed holder never blocks the next one. The file itself stays where it is; only the hold
// on it is the lock. Only a regular file is ever held: a link at its name is never followed
// (nor created through), and a folder, a FIFO or a device there makes the lock fail.
class FileLock {
public:
    enum class Outcome {
        Held,      // this process holds the lock
        Busy,      // another holder has it
        Unusable,  // something stands at its name that cannot be held: a link, a folder, a
                   // FIFO, a file that cannot be opened or locked
        Failed,    // nothing stands at its name and it cannot be made there: a missing or
                   // unwritable folder
    };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock file without waiting, creating it when it is not there. error receives
    // why, for every outcome but Held. A lock already held is kept as it is.
    Outcome TakeFile(const std::filesystem::path& file, std::string& error);
    // Lets go of the hold; nothing happens when none is held.
    void Release();
    bool Held() const;

private:
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

}  // namespace morvane
