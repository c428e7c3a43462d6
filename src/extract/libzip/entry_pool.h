#pragma once

#include <zip.h>

#include <cstddef>
#include <filesystem>
#include <vector>

#include "extract/libzip/archive_layout.h"
#include "extract/libzip/extraction_plan.h"
#include "extract/libzip/progress_meter.h"
#include "extract/libzip/staging.h"
#include "extract/libzip/unzip_error.h"

namespace morvane {

// At most this many threads write the entries of one package. Beyond about six, creating
// files in one file system gains nothing more.
inline constexpr std::size_t kEntryWriters = 6;
// Memory the writers may hold for whole entries at one time, on top of a small buffer each.
inline constexpr std::size_t kEntryPoolMemory = 20u << 20;
// Below this many files, starting threads costs more than it saves.
inline constexpr std::size_t kFilesPerWriter = 4;

// Writes the data of every planned file entry that is not kept into its staged file, with its
// stored time. Stored and Deflate64 entries and deflated ones of moderate size are written by
// a pool of threads straight from the archive file; the rest (larger deflated entries, other
// methods) through libzip on the calling thread afterwards. Progress is reported on the calling thread. On
// failure returns the error of the pool's first failing entry in archive order, or else of
// the first that libzip failed on; what was written is in the staging folder, which its owner
// removes.
UnzipError WriteEntries(zip_t* zip, const std::filesystem::path& archive,
                        const ArchiveLayout& layout, const std::vector<PlannedEntry>& plan,
                        const StagingFolder& staging, ProgressMeter& progress);

}  // namespace morvane
