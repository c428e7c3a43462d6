#include "core/regular_file.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvane {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// A handle to a file on a disk (not a pipe, a console or a device) that is no folder and no
// reparse point (a link), with no other name.
bool IsPlainDiskFile(HANDLE handle, bool oneNameOnly) {
    if (GetFileType(handle) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) == 0) return false;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    return !oneNameOnly || info.nNumberOfLinks == 1;
}

}  // namespace

std::optional<std::string> ReadRegularFile(const fs::path& path) {
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> content;
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        content.emplace();
        char buffer[4096];
        for (;;) {
            DWORD got = 0;
            if (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) == 0) {
                content.reset();
                break;
            }
            if (got == 0) break;
            content->append(buffer, got);
        }
    }
    CloseHandle(handle);
    return content;
}

AppendOutcome AppendToRegularFile(const fs::path& path, std::string_view bytes) {
    const DWORD folder = GetFileAttributesW(path.parent_path().c_str());
    if (folder == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                   ? AppendOutcome::FolderMissing
                   : AppendOutcome::Refused;
    }
    if (!(folder & FILE_ATTRIBUTE_DIRECTORY) || (folder & FILE_ATTRIBUTE_REPARSE_POINT))
        return AppendOutcome::Refused;
    const HANDLE handle = CreateFileW(
        path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_PATH_NOT_FOUND) return AppendOutcome::FolderMissing;
        if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return AppendOutcome::Failed;
        return AppendOutcome::Refused;
    }
    AppendOutcome outcome = AppendOutcome::Refused;
    if (IsPlainDiskFile(handle, true)) {
        outcome = AppendOutcome::Appended;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const std::size_t left = bytes.size() - done;
            const DWORD chunk = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
            DWORD written = 0;
            if (WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) == 0 ||
                written == 0) {
                outcome = AppendOutcome::Failed;
                break;
            }
            done += written;
        }
    }
    CloseHandle(handle);
    return outcome;
}

#else

namespace {

// Reads what is left of an open file. False when a read fails.
bool ReadAll(int fd, std::string& content) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::optional<std::string> ReadRegularFile(const fs::path& path) {
    // Without O_NONBLOCK the open of a FIFO would wait for a writer; on a regular file the flag
    // changes nothing.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> content;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        content.emplace();
        if (!ReadAll(fd, *content)) content.reset();
    }
    close(fd);
    return content;
}

AppendOutcome AppendToRegularFile(const fs::path& path, std::string_view bytes) {
    const int folder = open(path.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return errno == ENOENT ? AppendOutcome::FolderMissing : AppendOutcome::Refused;
    // O_NONBLOCK: a FIFO with no reader fails at once (ENXIO) instead of waiting for one.
    const int fd = openat(folder, path.filename().c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                              O_CLOEXEC,
                          0644);
    const int openError = errno;
    close(folder);
    if (fd < 0) {
        if (openError == ENOENT) return AppendOutcome::FolderMissing;
        if (openError == ENOSPC || openError == EDQUOT || openError == EINTR)
            return AppendOutcome::Failed;
        return AppendOutcome::Refused;
    }
    struct stat info;
    AppendOutcome outcome = AppendOutcome::Refused;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) {
        outcome = AppendOutcome::Appended;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                outcome = AppendOutcome::Failed;
                break;
            }
            done += static_cast<std::size_t>(written);
        }
    }
    if (close(fd) != 0 && outcome == AppendOutcome::Appended) outcome = AppendOutcome::Failed;
    return outcome;
}

#endif

}  // namespace morvane
