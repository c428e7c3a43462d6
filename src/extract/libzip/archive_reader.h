#pragma once

#include <cstdint>
#include <filesystem>

#include "extract/libzip/unzip_error.h"

namespace morvane {

// The archive file opened once for reads at given offsets, which several threads may make at
// the same time: no shared position, no stdio buffer.
class ArchiveReader {
public:
    ArchiveReader() = default;
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    UnzipError Open(const std::filesystem::path& archive);
    // Reads exactly size bytes from offset; false when the file ends before or cannot be read.
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const;

private:
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

}  // namespace morvane
