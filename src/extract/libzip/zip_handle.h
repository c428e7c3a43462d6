#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/libzip/unzip_error.h"

namespace morvane {

// What libzip reads for one entry, held against our own reading of the directory: where the
// two disagree, the archive is built to confuse one of them.
struct LibraryEntry {
    std::string rawName;
    std::string name;  // UTF-8, converted from the archive's code page where it was not
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    std::uint32_t crc = 0;
    std::uint16_t encryption = ZIP_EM_NONE;
};

// An archive opened read-only, without libzip's strict consistency check: that check holds
// every field of a local header against the central directory and so refuses what zip -fd,
// zip -fz, zip writing to a pipe and every bsdtar archive write (sizes and CRC left to a data
// descriptor, Zip64 fields in one record only). The checks that matter are
// the program's own: names and methods of the two records, overlapping data, and sizes and
// CRC verified while the data is inflated.
class ZipArchive {
public:
    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    UnzipError Open(const std::filesystem::path& archive);
    UnzipError Describe(std::vector<LibraryEntry>& entries);
    zip_t* get() const { return m_zip; }

private:
    zip_t* m_zip = nullptr;
};

// One entry opened for reading: decompressed and CRC-checked by libzip, or its raw compressed
// bytes with ZIP_FL_COMPRESSED.
class ZipEntryFile {
public:
    ZipEntryFile() = default;
    ~ZipEntryFile();
    ZipEntryFile(const ZipEntryFile&) = delete;
    ZipEntryFile& operator=(const ZipEntryFile&) = delete;

    UnzipError Open(zip_t* zip, std::uint64_t index, zip_flags_t flags);
    // Bytes read, 0 at the end of the entry, -1 on an error that Error() then describes.
    std::int64_t Read(void* buffer, std::uint64_t size);
    UnzipError Error() const;

private:
    zip_file_t* m_file = nullptr;
};

// The UnzipCode for a libzip error code.
std::int32_t UnzipCodeFromZip(int zipError);

}  // namespace morvane
