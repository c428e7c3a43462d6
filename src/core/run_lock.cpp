#include "core/run_lock.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace morvane {

RunLock::~RunLock() {
#ifdef _WIN32
    if (m_handle != nullptr) CloseHandle(static_cast<HANDLE>(m_handle));
#else
    if (m_fd >= 0) close(m_fd);
#endif
}

RunLock::Outcome RunLock::Take(const std::filesystem::path& folder, std::string& error) {
    const std::filesystem::path file = folder / kRunLockFileName;
#ifdef _WIN32
    // No sharing at all: a second open of the file fails for as long as this handle lives.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = std::system_category().message(static_cast<int>(code));
        return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ? Outcome::Busy
                                                                               : Outcome::Failed;
    }
    m_handle = handle;
    return Outcome::Held;
#else
    // O_NOFOLLOW: a link planted under the lock's name is never opened (nor created through).
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return Outcome::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        close(fd);
        error = std::strerror(code);
        return code == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed;
    }
    m_fd = fd;
    return Outcome::Held;
#endif
}

}  // namespace morvane
