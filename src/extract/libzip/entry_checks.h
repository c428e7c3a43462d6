#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "extract/libzip/archive_layout.h"
#include "extract/libzip/unzip_error.h"
#include "extract/libzip/zip_handle.h"

namespace morvane {

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;
// Deflate with a 64 KiB window, as Windows' compressed folders write large archives.
inline constexpr std::uint16_t kMethodDeflate64 = 9;

// An entry that passed every check, with what extracting it needs.
struct CheckedEntry {
    std::uint64_t index = 0;  // position in the archive
    std::string name;         // stored name as UTF-8, folders ending with "/"
    bool directory = false;
    std::uint16_t method = kMethodStored;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::optional<std::time_t> modified;
};

using MethodSupported = std::function<bool(std::uint16_t method)>;

// The checks that need only the archive's own bytes, made before libzip reads it: names
// without control bytes and not stored twice, types, encryption, local headers that agree
// with the central directory, sizes that fit the method, and data that no two entries share.
UnzipError CheckLayout(const ArchiveLayout& layout);

// The checks on libzip's reading, after CheckLayout: every name safe to write here and on
// Windows, no two names that differ in letter case alone, no name both a file and a folder,
// libzip's sizes the same as ours, a supported method. On success entries holds them all, in
// archive order.
UnzipError CheckEntries(const ArchiveLayout& layout, const std::vector<LibraryEntry>& library,
                        const MethodSupported& supported, std::vector<CheckedEntry>& entries);

}  // namespace morvane
