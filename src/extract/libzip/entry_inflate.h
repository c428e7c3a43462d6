#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "extract/libzip/entry_checks.h"
#include "extract/libzip/progress_meter.h"
#include "extract/libzip/unzip_error.h"

struct libdeflate_decompressor;

namespace morvane {

// Deflated entries up to this size, packed and unpacked, are inflated in one call: about
// twice the speed of streaming through zlib. The two buffers this takes are the extraction's
// largest use of memory.
inline constexpr std::uint64_t kWholeEntryLimit = 16u << 20;
// The buffer of entries that are streamed.
inline constexpr std::size_t kStreamChunk = 1u << 20;

// Writes entries' data to files, checking sizes and CRC-32 as it goes. Never writes more bytes
// than an entry declares.
class EntryInflater {
public:
    EntryInflater(zip_t* zip, ProgressMeter& progress);
    ~EntryInflater();
    EntryInflater(const EntryInflater&) = delete;
    EntryInflater& operator=(const EntryInflater&) = delete;

    // Writes the entry's data to a new file at out.
    UnzipError Write(const CheckedEntry& entry, const std::filesystem::path& out);

private:
    struct Buffer {
        std::unique_ptr<unsigned char[]> data;
        std::size_t capacity = 0;
        unsigned char* Reserve(std::size_t size);
    };

    UnzipError InflateWhole(const CheckedEntry& entry, std::ostream& out);
    UnzipError Stream(const CheckedEntry& entry, std::ostream& out);

    zip_t* m_zip;
    ProgressMeter& m_progress;
    libdeflate_decompressor* m_inflater = nullptr;
    Buffer m_packed;
    Buffer m_unpacked;
    Buffer m_chunk;
};

}  // namespace morvane
