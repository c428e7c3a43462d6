#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "extract/libzip/entry_checks.h"
#include "extract/libzip/unzip_error.h"

struct libdeflate_decompressor;

namespace morvane {

// The failures of one entry's data, as every writer of entries reports them.
UnzipError EntryError(std::int32_t code, const CheckedEntry& e, const std::string& reason);
UnzipError TooMuchData(const CheckedEntry& e);
UnzipError CrcError(const CheckedEntry& e);
UnzipError WriteError(const CheckedEntry& e);
UnzipError EarlyEnd(const CheckedEntry& e);

// Inflates a whole deflated entry held in memory into `unpacked` (room for e.size bytes) and
// checks that it gives exactly the declared size and CRC-32.
UnzipError InflateAndCheck(libdeflate_decompressor* inflater, const CheckedEntry& e,
                           const unsigned char* packed, std::size_t packedSize,
                           unsigned char* unpacked);

}  // namespace morvane
