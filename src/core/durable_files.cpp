#include "core/durable_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvane {

namespace fs = std::filesystem;

namespace {

// A path as UTF-8, for a message.
std::string Shown(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

#ifdef _WIN32
std::string SystemMessage(DWORD code) {
    return std::system_category().message(static_cast<int>(code));
}

std::string FlushOneFile(const fs::path& file) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return SystemMessage(GetLastError());
    const bool flushed = FlushFileBuffers(handle) != 0;
    const DWORD code = GetLastError();
    CloseHandle(handle);
    return flushed ? std::string() : SystemMessage(code);
}
#else
std::string ErrnoMessage() { return std::strerror(errno); }
#endif

}  // namespace

std::string FlushToDisk(const fs::path& folder, const std::vector<fs::path>& files) {
#ifdef _WIN32
    (void)folder;
    for (const fs::path& file : files)
        if (std::string error = FlushOneFile(file); !error.empty())
            return "cannot bring \"" + Shown(file) + "\" to the disk: " + error;
    return {};
#else
    (void)files;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return "cannot open \"" + Shown(folder) + "\": " + ErrnoMessage();
    const bool synced = syncfs(fd) == 0;
    const std::string error = synced ? std::string() : ErrnoMessage();
    close(fd);
    if (!synced) return "cannot bring \"" + Shown(folder) + "\" to the disk: " + error;
    return {};
#endif
}

std::string FlushFolder(const fs::path& folder) {
#ifdef _WIN32
    (void)folder;
    return {};
#else
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return "cannot open \"" + Shown(folder) + "\": " + ErrnoMessage();
    const bool synced = fsync(fd) == 0;
    const std::string error = synced ? std::string() : ErrnoMessage();
    close(fd);
    if (!synced) return "cannot bring \"" + Shown(folder) + "\" to the disk: " + error;
    return {};
#endif
}

std::string WriteNewFile(const fs::path& path, const std::string& content) {
#ifdef _WIN32
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return SystemMessage(GetLastError());
    std::size_t done = 0;
    bool ok = true;
    DWORD code = 0;
    while (ok && done < content.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1 << 20));
        ok = WriteFile(handle, content.data() + done, chunk, &written, nullptr) != 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(handle) != 0;
    if (!ok) code = GetLastError();
    CloseHandle(handle);
    if (ok) return {};
    DeleteFileW(path.c_str());
    return SystemMessage(code);
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return ErrnoMessage();
    std::size_t done = 0;
    std::string error;
    while (error.empty() && done < content.size()) {
        const ssize_t written = write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) error = written < 0 ? ErrnoMessage() : "nothing written";
        else done += static_cast<std::size_t>(written);
    }
    if (error.empty() && fsync(fd) != 0) error = ErrnoMessage();
    if (close(fd) != 0 && error.empty()) error = ErrnoMessage();
    if (!error.empty()) unlink(path.c_str());
    return error;
#endif
}

std::string HeldOpenReason(const fs::path& file) {
#ifdef _WIN32
    HANDLE handle = CreateFileW(file.c_str(), DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return {};
    }
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
        return "\"" + Shown(file) + "\" is held open by another program: " + SystemMessage(code);
    return {};
#else
    (void)file;
    return {};
#endif
}

std::string UnguessableName() {
    std::random_device random;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t bits = random();
        for (int j = 0; j < 4; ++j, bits >>= 4) name += kDigits[bits & 15];
    }
    return name;
}

}  // namespace morvane
