#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "extract/libzip/archive_reader.h"
#include "extract/libzip/deflate64_inflater.h"
#include "extract/libzip/entry_checks.h"
#include "extract/libzip/unzip_error.h"
#include "extract/libzip/writer_pool.h"

namespace morvane {

// Writes Deflate64 entries from the archive's raw bytes, streamed through a decoder of fixed
// memory whatever the entry's size, so they need no share of the pool's budget. Checks size
// and CRC-32 as every writer of entries does, and never hands on more bytes than the entry
// declares. One for each writer of a pool.
class Deflate64EntryWriter {
public:
    // Takes the next unpacked bytes of the entry's file; false when they cannot be written.
    using Output = std::function<bool(const unsigned char* data, std::size_t size)>;

    UnzipError Write(const ArchiveReader& archive, const CheckedEntry& entry,
                     std::uint64_t dataOffset, const Output& output, PoolJob& job);

private:
    Deflate64Inflater m_inflater;
};

}  // namespace morvane
