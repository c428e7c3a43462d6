#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/libzip/unzip_error.h"

namespace morvane {

// One entry as the archive's own bytes describe it: the central directory record and the local
// header it points to. Read by us rather than taken from libzip, which keeps offsets, extra
// fields and raw names to itself; the checks need all of them.
struct LayoutEntry {
    std::string name;       // the central directory's name bytes, unconverted
    std::string localName;  // the local header's
    std::uint16_t versionMadeBy = 0;
    std::uint16_t flags = 0;
    std::uint16_t localFlags = 0;
    std::uint16_t method = 0;
    std::uint16_t localMethod = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t headerOffset = 0;  // the local header
    std::uint64_t dataOffset = 0;    // the first byte of the entry's data
    std::string centralExtra;
    std::string localExtra;

    bool Encrypted() const { return ((flags | localFlags) & 0x0001) != 0; }
    bool HasDataDescriptor() const { return (flags & 0x0008) != 0; }
    std::uint8_t Host() const { return static_cast<std::uint8_t>(versionMadeBy >> 8); }
};

struct ArchiveLayout {
    std::uint64_t fileSize = 0;
    std::uint64_t centralOffset = 0;  // where the central directory begins
    std::vector<LayoutEntry> entries;
};

// Reads the end record (Zip64 included), the central directory and every local header.
// kUnzipNotFound for a missing file or one that is not a ZIP archive, kUnzipEarlyEnd for an
// archive whose end is missing, kUnzipBadArchive for records that contradict each other.
UnzipError ReadArchiveLayout(const std::filesystem::path& archive, ArchiveLayout& layout);

// The data of the first extra field with this id in a block of extra fields.
std::optional<std::string_view> FindExtraField(std::string_view extra, std::uint16_t id);

}  // namespace morvane
