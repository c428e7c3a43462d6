#include "core/checked_archive.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/durable_files.h"
#include "core/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#endif

namespace morvane {

namespace {

// The size of the one buffer a read uses, whatever the size of the file.
constexpr std::size_t kPieceBytes = 1 << 20;

#ifdef _WIN32

std::string LastError() { return "error " + std::to_string(GetLastError()); }

// Opens path for reading, sharing reads only; a link or junction is opened as itself and then
// refused. Nothing, with why, for anything but a regular file.
HANDLE OpenRegular(const std::string& path, std::string& why) {
    HANDLE handle = CreateFileW(PathFromText(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = "cannot open " + path + " (" + LastError() + ")";
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(handle);
        why = path + " is not a regular file";
        return nullptr;
    }
    return handle;
}

bool ReadAll(HANDLE handle, const std::string& path, const TakeBytes& take, std::string& why) {
    std::vector<char> buffer(kPieceBytes);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            why = "cannot read " + path + " (" + LastError() + ")";
            return false;
        }
        if (got == 0) return true;
        take(std::string_view(buffer.data(), got));
    }
}

#else

// Opens path for reading without following a link and without waiting on a FIFO. -1, with
// why, for anything but a regular file.
int OpenRegular(const std::string& path, std::string& why) {
    const int fd = open(PathFromText(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ELOOP ? path + " is a link"
                             : "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = path + " is not a regular file";
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t done = write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

// Reads fd to its end, giving each piece to take and, when copy is not negative, writing it
// there too.
bool ReadAll(int fd, int copy, const std::string& path, const TakeBytes& take, std::string& why) {
    std::vector<char> buffer(kPieceBytes);
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
        if (copy >= 0 && !WriteAll(copy, piece)) {
            why = "cannot copy " + path + " for its check: " + std::strerror(errno);
            return false;
        }
        take(piece);
    }
}

constexpr std::string_view kCopyFolderPrefix = ".morvane-checked-";
// A copy folder younger than this may be one whose run has not locked its copy yet.
constexpr std::time_t kYoungestAbandoned = 60;

// Removes the copy folders beside the archive that runs killed during an install left: real
// folders of this account, at least a minute old, whose files no run holds locked. A link of
// such a name, anything of another account and anything held is left as it is.
void RemoveAbandonedCopies(const std::string& folderText) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder = folderText.empty() ? fs::path(".") : PathFromText(folderText);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path copies = it->path();
        if (!copies.filename().string().starts_with(kCopyFolderPrefix)) continue;
        struct stat st {};
        if (lstat(copies.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
            std::time(nullptr) - st.st_mtime < kYoungestAbandoned)
            continue;
        std::vector<int> locks;
        std::vector<fs::path> files;
        bool held = false;
        std::error_code inner;
        for (fs::directory_iterator f(copies, inner), fend; !inner && f != fend && !held;
             f.increment(inner)) {
            const int fd = open(f->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat fst {};
            held = fd < 0 || fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode) ||
                   flock(fd, LOCK_EX | LOCK_NB) != 0;
            if (fd >= 0) locks.push_back(fd);
            files.push_back(f->path());
        }
        if (!held && !inner) {
            for (const fs::path& file : files) fs::remove(file, inner);
            fs::remove(copies, inner);
        }
        for (int fd : locks) close(fd);
    }
}

#endif

}  // namespace

bool ReadInPieces(const std::string& path, const TakeBytes& take, std::string& why) {
#ifdef _WIN32
    HANDLE handle = OpenRegular(path, why);
    if (handle == nullptr) return false;
    const bool read = ReadAll(handle, path, take, why);
    CloseHandle(handle);
    return read;
#else
    const int fd = OpenRegular(path, why);
    if (fd < 0) return false;
    const bool read = ReadAll(fd, -1, path, take, why);
    close(fd);
    return read;
#endif
}

#ifdef _WIN32

CheckedArchive::~CheckedArchive() {
    if (m_handle != nullptr) CloseHandle(m_handle);
}

std::unique_ptr<CheckedArchive> CheckedArchive::Take(const std::string& path, const TakeBytes& take,
                                                     std::string& why) {
    HANDLE handle = OpenRegular(path, why);
    if (handle == nullptr) return nullptr;
    std::unique_ptr<CheckedArchive> held(new CheckedArchive);
    held->m_handle = handle;
    held->m_path = path;
    if (!ReadAll(handle, path, take, why)) return nullptr;
    return held;
}

#else

CheckedArchive::~CheckedArchive() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove(PathFromText(m_path), ignored);
    if (!m_folder.empty()) std::filesystem::remove(PathFromText(m_folder), ignored);
    // Only once the copy has no name: until then the lock tells it is in use.
    if (m_lock >= 0) close(m_lock);
}

std::unique_ptr<CheckedArchive> CheckedArchive::Take(const std::string& path, const TakeBytes& take,
                                                     std::string& why) {
    const int fd = OpenRegular(path, why);
    if (fd < 0) return nullptr;
    const std::size_t slash = path.rfind(kSeparator);
    const std::string parent =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    RemoveAbandonedCopies(parent);
    const std::string folder = parent + std::string(kCopyFolderPrefix) + UnguessableName();
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    std::unique_ptr<CheckedArchive> held(new CheckedArchive);
    // mkdir never follows a link and fails on any name that is already there.
    if (mkdir(PathFromText(folder).c_str(), S_IRWXU) != 0) {
        why = "cannot create " + folder + " for the check of " + path + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    held->m_folder = folder;
    const std::string copyPath = folder + kSeparator + name;
    const int copy = open(PathFromText(copyPath).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (copy < 0) {
        why =
            "cannot create " + copyPath + " for the check of " + path + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    held->m_path = copyPath;
    // Held as long as the copy is in use, so that no later run takes it for an abandoned one.
    held->m_lock = copy;
    flock(copy, LOCK_EX | LOCK_NB);
    const bool copied = ReadAll(fd, copy, path, take, why);
    close(fd);
    if (!copied) return nullptr;
    return held;
}

#endif

}  // namespace morvane
