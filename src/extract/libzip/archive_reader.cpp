#include "extract/libzip/archive_reader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "extract/libzip/entry_name.h"

namespace morvane {

#ifdef _WIN32

ArchiveReader::~ArchiveReader() {
    if (m_handle != nullptr) CloseHandle(m_handle);
}

UnzipError ArchiveReader::Open(const std::filesystem::path& archive) {
    HANDLE handle = CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {kUnzipNotFound, "cannot open the archive \"" + Utf8FromPath(archive) +
                                    "\" (error " + std::to_string(GetLastError()) + ")"};
    m_handle = handle;
    return {};
}

bool ArchiveReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD got = 0;
        if (!ReadFile(m_handle, out, want, &got, &at) || got == 0) return false;
        out += got;
        offset += got;
        size -= got;
    }
    return true;
}

#else

ArchiveReader::~ArchiveReader() {
    if (m_fd >= 0) close(m_fd);
}

UnzipError ArchiveReader::Open(const std::filesystem::path& archive) {
    m_fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return {kUnzipNotFound, "cannot open the archive \"" + Utf8FromPath(archive) +
                                    "\": " + std::strerror(errno)};
    return {};
}

bool ArchiveReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t got = pread(m_fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

#endif

}  // namespace morvane
