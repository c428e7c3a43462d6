#pragma once

#include <cstdint>
#include <filesystem>

#include "extract/libzip/archive_reader.h"
#include "extract/libzip/deflate64_entry.h"
#include "extract/libzip/entry_checks.h"
#include "extract/libzip/memory_budget.h"
#include "extract/libzip/page_buffer.h"
#include "extract/libzip/unzip_error.h"
#include "extract/libzip/writer_pool.h"

struct libdeflate_decompressor;

namespace morvane {

// Entries whose data and unpacked bytes both fit this buffer are unpacked in the writer's
// own; larger ones take their memory from the shared budget for as long as they need it.
inline constexpr std::size_t kWriterBuffer = 256u << 10;

// Writes entries from the archive's raw bytes, read at their offsets, without libzip: stored
// entries copied in pieces, deflated ones inflated whole by libdeflate, Deflate64 ones
// streamed through their own decoder. One for each thread of a pool. Checks sizes and CRC-32
// as the streaming reader does, and never writes more bytes than an entry declares.
class RawEntryWriter {
public:
    RawEntryWriter(const ArchiveReader& archive, MemoryBudget& budget);
    ~RawEntryWriter();
    RawEntryWriter(const RawEntryWriter&) = delete;
    RawEntryWriter& operator=(const RawEntryWriter&) = delete;

    // What this writer can write: stored and Deflate64 entries, and deflated ones whose data
    // and unpacked bytes together fit the budget.
    static bool Handles(const CheckedEntry& entry, const MemoryBudget& budget);

    // Writes the entry, whose data begins at dataOffset, to a new file at out and gives it
    // the entry's time.
    UnzipError Write(const CheckedEntry& entry, std::uint64_t dataOffset,
                     const std::filesystem::path& out, PoolJob& job);

private:
    class OutputFile;

    UnzipError Copy(const CheckedEntry& entry, std::uint64_t dataOffset, OutputFile& file,
                    PoolJob& job);
    UnzipError Inflate(const CheckedEntry& entry, std::uint64_t dataOffset, OutputFile& file,
                       PoolJob& job);
    UnzipError InflateInto(const CheckedEntry& entry, std::uint64_t dataOffset,
                           unsigned char* packed, unsigned char* unpacked, OutputFile& file,
                           PoolJob& job);

    const ArchiveReader& m_archive;
    MemoryBudget& m_budget;
    libdeflate_decompressor* m_inflater = nullptr;
    PageBuffer m_packed;
    PageBuffer m_unpacked;
    Deflate64EntryWriter m_deflate64;
};

}  // namespace morvane
