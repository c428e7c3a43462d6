#include "core/file_lock.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvane {

namespace {

constexpr const char* kNotARegularFile = "it is not a regular file";

}  // namespace

FileLock::~FileLock() { Release(); }

bool FileLock::Held() const {
#ifdef _WIN32
    return m_handle != nullptr;
#else
    return m_fd >= 0;
#endif
}

void FileLock::Release() {
#ifdef _WIN32
    if (m_handle != nullptr) CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
#else
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
#endif
}

FileLock::Outcome FileLock::TakeFile(const std::filesystem::path& file, std::string& error) {
    if (Held()) return Outcome::Held;
#ifdef _WIN32
    // No sharing at all: a second open of the file fails for as long as this handle lives.
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, never what it points at; a folder
    // cannot be opened without FILE_FLAG_BACKUP_SEMANTICS. Read access alone is enough to
    // hold a file that is marked read-only.
    const auto open = [&file](DWORD access) {
        return CreateFileW(file.c_str(), access, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    };
    HANDLE handle = open(GENERIC_READ | GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        handle = open(GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = std::system_category().message(static_cast<int>(code));
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return Outcome::Busy;
        const DWORD attributes = GetFileAttributesW(file.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return Outcome::Failed;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) error = "it is a folder";
        return Outcome::Unusable;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(handle);
        error = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                    ? "it is a link, which is never followed"
                    : kNotARegularFile;
        return Outcome::Unusable;
    }
    m_handle = handle;
    return Outcome::Held;
#else
    // O_NOFOLLOW: a link planted under the lock's name is never opened (nor created through).
    // O_NONBLOCK: a FIFO there cannot make the open wait for a writer. A file this user may
    // only read is held through a read-only descriptor (flock needs no more).
    constexpr int kFlags = O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = open(file.c_str(), O_RDWR | kFlags, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = open(file.c_str(), O_RDONLY | kFlags, 0644);
    if (fd < 0) {
        const int code = errno;
        struct stat there {};
        if (lstat(file.c_str(), &there) != 0) {
            error = std::strerror(code);
            return Outcome::Failed;
        }
        error = S_ISLNK(there.st_mode)   ? "it is a link, which is never followed"
                : S_ISDIR(there.st_mode) ? "it is a folder"
                                         : std::strerror(code);
        return Outcome::Unusable;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        error = kNotARegularFile;
        return Outcome::Unusable;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        close(fd);
        error = std::strerror(code);
        return code == EWOULDBLOCK ? Outcome::Busy : Outcome::Unusable;
    }
    m_fd = fd;
    return Outcome::Held;
#endif
}

}  // namespace morvane
