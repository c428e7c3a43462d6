#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "extract/libzip/extraction_plan.h"

namespace morvane {

// What the install adds on the disk at its peak, when every staged file is written and every
// replaced file is still kept for the undo: the new files in whole blocks, the staging folder
// with its journal, and the folders the install creates. A replaced file takes no more room
// than it already does where it is kept by a second name (a hard link) or renamed aside
// (Windows); only where the file system has no second names is it kept as a copy, and
// counted again.
std::uintmax_t SpaceNeeded(const std::filesystem::path& target,
                           const std::vector<PlannedEntry>& plan);

// Whether the file system of folder keeps a replaced file without copying it: on Windows the
// file is renamed aside; on Linux a hard link is made, which FAT and exFAT lack and network
// and FUSE file systems may refuse.
bool ReplacedFilesKeptInPlace(const std::filesystem::path& folder);

}  // namespace morvane
