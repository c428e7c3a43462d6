#include "service/curl/partial_store.h"

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvane {

namespace {

// A record is a few lines; anything bigger is not one of ours.
constexpr std::int64_t kMaxRecordBytes = 64 * 1024;

#ifndef _WIN32
std::string RecordName(const std::string& name) { return name + ".record"; }
#endif

}  // namespace

#ifndef _WIN32

// Every file is reached through the descriptor of its folder, so that nothing renamed or
// planted between a check and a use can send a write elsewhere.
class PartialStore::Impl {
public:
    ~Impl() {
        if (m_file >= 0) close(m_file);
        if (!m_lasting && m_folder >= 0) {
            unlinkat(m_folder, m_name.c_str(), 0);
            unlinkat(m_folder, RecordName(m_name).c_str(), 0);
        }
        // The folder goes once it holds nothing (a folder with files is never removed).
        if (m_folder >= 0) unlinkat(m_parent, m_folderName.c_str(), AT_REMOVEDIR);
        if (m_folder >= 0) close(m_folder);
        if (m_parent >= 0) close(m_parent);
    }

    bool Open(const std::filesystem::path& target) {
        m_name = target.filename().string();
        m_parentPath = target.parent_path();
        if (m_parentPath.empty()) m_parentPath = ".";
        m_parent = open(m_parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_parent < 0) return Fail("the folder " + m_parentPath.string() + " cannot be opened");
        if (!OpenOwnFolder() && !OpenFreshFolder()) return false;
        return OpenBytes();
    }

    std::int64_t Held() const {
        struct stat st {};
        return fstat(m_file, &st) == 0 ? std::int64_t(st.st_size) : 0;
    }

    std::optional<PartialRecord> Record() const {
        const int fd = OpenExisting(RecordName(m_name), O_RDONLY);
        if (fd < 0) return std::nullopt;
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(fd, buffer, sizeof buffer)) > 0 &&
               std::int64_t(text.size()) < kMaxRecordBytes)
            text.append(buffer, std::size_t(got));
        close(fd);
        return ParsePartialRecord(text);
    }

    bool Lasting() const { return m_lasting; }

    bool StartAgain(const std::optional<PartialRecord>& record) {
        const std::string recordName = RecordName(m_name);
        unlinkat(m_folder, recordName.c_str(), 0);
        // Only a file that holds bytes is cut: on ext4 a cut to nothing makes the close of the
        // file start writing all of it back, which the whole download would then wait for.
        if (Held() > 0 && ftruncate(m_file, 0) != 0)
            return Fail("the file " + Shown(m_name) + " cannot be emptied");
        if (!record) return true;
        const int fd = openat(m_folder, recordName.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return Fail("the file " + Shown(recordName) + " cannot be created");
        const std::string text = FormatPartialRecord(*record);
        const bool written = WriteAll(fd, text.data(), text.size());
        close(fd);
        return written || Fail("the file " + Shown(recordName) + " could not be written");
    }

    bool Append(const char* data, std::size_t size) {
        return WriteAll(m_file, data, size) ||
               Fail("the file " + Shown(m_name) + " could not be written");
    }

    bool Complete() {
        const std::filesystem::path target = m_parentPath / m_name;
        if (renameat(m_folder, m_name.c_str(), m_parent, m_name.c_str()) != 0)
            return Fail("the file " + target.string() + " could not be replaced");
        unlinkat(m_folder, RecordName(m_name).c_str(), 0);
        return true;
    }

    void Discard() {
        unlinkat(m_folder, m_name.c_str(), 0);
        unlinkat(m_folder, RecordName(m_name).c_str(), 0);
    }

    const std::string& Error() const { return m_error; }

private:
    // The folder of the usual name: made when missing, and taken only when it is a real
    // folder of this user. A link or a file in its place is removed by its own name, once.
    bool OpenOwnFolder() {
        m_folderName = PartialStore::kFolderName;
        for (int round = 0; round < 2; ++round) {
            if (mkdirat(m_parent, m_folderName.c_str(), 0700) != 0 && errno != EEXIST)
                return Fail("the folder " + Shown(m_folderName, true) + " cannot be created");
            m_folder = openat(m_parent, m_folderName.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (m_folder >= 0) break;
            if (errno != ELOOP && errno != ENOTDIR)
                return Fail("the folder " + Shown(m_folderName, true) + " cannot be opened");
            unlinkat(m_parent, m_folderName.c_str(), 0);
        }
        if (m_folder < 0) return false;
        struct stat st {};
        if (fstat(m_folder, &st) != 0 || st.st_uid != geteuid()) {
            close(m_folder);
            m_folder = -1;
            return false;
        }
        if ((st.st_mode & 077) != 0) fchmod(m_folder, 0700);
        m_lasting = true;
        return true;
    }

    // A folder under a name not known in advance, for this download only.
    bool OpenFreshFolder() {
        std::string pattern =
            (m_parentPath / (std::string(PartialStore::kFolderName) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            return Fail("no private folder can be created in " + m_parentPath.string());
        m_folderName = std::filesystem::path(pattern).filename().string();
        m_folder =
            openat(m_parent, m_folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_folder < 0) return Fail("the folder " + pattern + " cannot be opened");
        m_lasting = false;
        return true;
    }

    // The held bytes when they are a plain file of this user with no other name; otherwise
    // whatever is there goes and an empty file is created.
    bool OpenBytes() {
        m_file = OpenExisting(m_name, O_RDWR | O_APPEND);
        if (m_file >= 0) return true;
        unlinkat(m_folder, m_name.c_str(), 0);
        m_file = openat(m_folder, m_name.c_str(),
                        O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return m_file >= 0 || Fail("the file " + Shown(m_name) + " cannot be created");
    }

    int OpenExisting(const std::string& name, int flags) const {
        const int fd = openat(m_folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            st.st_nlink != 1) {
            close(fd);
            return -1;
        }
        return fd;
    }

    static bool WriteAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t done = write(fd, data, size);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return false;
            data += done;
            size -= std::size_t(done);
        }
        return true;
    }

    std::string Shown(const std::string& name, bool inParent = false) const {
        if (inParent) return (m_parentPath / name).string();
        return (m_parentPath / m_folderName / name).string();
    }

    bool Fail(const std::string& what) {
        const int code = errno;
        m_error = what;
        if (code != 0) m_error += std::string(" (") + std::strerror(code) + ")";
        return false;
    }

    std::string m_name;
    std::string m_folderName;
    std::filesystem::path m_parentPath;
    int m_parent = -1;
    int m_folder = -1;
    int m_file = -1;
    bool m_lasting = false;
    std::string m_error;
};

#else  // _WIN32

// Files are created with CREATE_NEW and reopened without following a reparse point (a link or
// a junction), and only when they are plain files with no other name.
class PartialStore::Impl {
public:
    ~Impl() {
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
        // The folder goes once it holds nothing (a folder with files is never removed).
        if (!m_folderPath.empty()) RemoveDirectoryW(m_folderPath.c_str());
    }

    bool Open(const std::filesystem::path& target) {
        m_name = target.filename().wstring();
        m_parentPath = target.parent_path();
        m_folderPath = m_parentPath / PartialStore::kFolderName;
        for (int round = 0; round < 2; ++round) {
            if (!CreateDirectoryW(m_folderPath.c_str(), nullptr) &&
                GetLastError() != ERROR_ALREADY_EXISTS)
                return Fail("the folder " + m_folderPath.string() + " cannot be created");
            const DWORD attributes = GetFileAttributesW(m_folderPath.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                break;
            // A link, a junction or a file in its place: removed by its own name.
            if (!RemoveDirectoryW(m_folderPath.c_str())) DeleteFileW(m_folderPath.c_str());
            if (round == 1) return Fail("the folder " + m_folderPath.string() + " is not ours");
        }
        m_file = OpenExisting(Path(m_name), GENERIC_READ | GENERIC_WRITE);
        if (m_file == INVALID_HANDLE_VALUE) {
            DeleteFileW(Path(m_name).c_str());
            m_file = CreateFileW(Path(m_name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (m_file == INVALID_HANDLE_VALUE)
                return Fail("the file " + Path(m_name).string() + " cannot be created");
        }
        return true;
    }

    std::int64_t Held() const {
        LARGE_INTEGER size{};
        return GetFileSizeEx(m_file, &size) ? std::int64_t(size.QuadPart) : 0;
    }

    std::optional<PartialRecord> Record() const {
        const HANDLE h = OpenExisting(Path(RecordName()), GENERIC_READ);
        if (h == INVALID_HANDLE_VALUE) return std::nullopt;
        std::string text;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0 &&
               std::int64_t(text.size()) < kMaxRecordBytes)
            text.append(buffer, got);
        CloseHandle(h);
        return ParsePartialRecord(text);
    }

    bool Lasting() const { return true; }

    bool StartAgain(const std::optional<PartialRecord>& record) {
        DeleteFileW(Path(RecordName()).c_str());
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(m_file, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(m_file))
            return Fail("the file " + Path(m_name).string() + " cannot be emptied");
        if (!record) return true;
        const HANDLE h = CreateFileW(Path(RecordName()).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return Fail("the file " + Path(RecordName()).string() + " cannot be created");
        const std::string text = FormatPartialRecord(*record);
        const bool written = WriteAll(h, text.data(), text.size());
        CloseHandle(h);
        return written || Fail("the file " + Path(RecordName()).string() + " could not be written");
    }

    bool Append(const char* data, std::size_t size) {
        LARGE_INTEGER zero{};
        return (SetFilePointerEx(m_file, zero, nullptr, FILE_END) &&
                WriteAll(m_file, data, size)) ||
               Fail("the file " + Path(m_name).string() + " could not be written");
    }

    bool Complete() {
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
        const std::filesystem::path target = m_parentPath / m_name;
        if (!MoveFileExW(Path(m_name).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
            return Fail("the file " + target.string() + " could not be replaced");
        DeleteFileW(Path(RecordName()).c_str());
        return true;
    }

    void Discard() {
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
        DeleteFileW(Path(m_name).c_str());
        DeleteFileW(Path(RecordName()).c_str());
    }

    const std::string& Error() const { return m_error; }

private:
    std::filesystem::path Path(const std::wstring& name) const { return m_folderPath / name; }
    std::wstring RecordName() const { return m_name + L".record"; }

    static HANDLE OpenExisting(const std::filesystem::path& path, DWORD access) {
        const HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return h;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
                0 ||
            info.nNumberOfLinks != 1) {
            CloseHandle(h);
            return INVALID_HANDLE_VALUE;
        }
        return h;
    }

    static bool WriteAll(HANDLE h, const char* data, std::size_t size) {
        while (size > 0) {
            const DWORD chunk = size > 0x40000000u ? 0x40000000u : DWORD(size);
            DWORD done = 0;
            if (!WriteFile(h, data, chunk, &done, nullptr) || done == 0) return false;
            data += done;
            size -= done;
        }
        return true;
    }

    bool Fail(const std::string& what) {
        m_error = what + " (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }

    std::wstring m_name;
    std::filesystem::path m_parentPath;
    std::filesystem::path m_folderPath;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    std::string m_error;
};

#endif

std::unique_ptr<PartialStore> PartialStore::Open(const std::filesystem::path& target,
                                                 std::string& error) {
    auto impl = std::make_unique<Impl>();
    errno = 0;
    if (!impl->Open(target)) {
        error = impl->Error();
        return nullptr;
    }
    return std::unique_ptr<PartialStore>(new PartialStore(std::move(impl)));
}

PartialStore::PartialStore(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
PartialStore::~PartialStore() = default;

std::int64_t PartialStore::Held() const { return m_impl->Held(); }
std::optional<PartialRecord> PartialStore::Record() const { return m_impl->Record(); }
bool PartialStore::Lasting() const { return m_impl->Lasting(); }
bool PartialStore::StartAgain(const std::optional<PartialRecord>& record) {
    errno = 0;
    return m_impl->StartAgain(record);
}
bool PartialStore::Append(const char* data, std::size_t size) {
    errno = 0;
    return m_impl->Append(data, size);
}
bool PartialStore::Complete() {
    errno = 0;
    return m_impl->Complete();
}
void PartialStore::Discard() { m_impl->Discard(); }
const std::string& PartialStore::Error() const { return m_impl->Error(); }

}  // namespace morvane
