#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/archive_extractor.h"
#include "extract/libzip/entry_checks.h"
#include "extract/libzip/unzip_error.h"

namespace morvane {

// One entry to extract and where it goes.
struct PlannedEntry {
    const CheckedEntry* entry = nullptr;
    std::string relativeName;        // UTF-8 below the target folder, "/" between folders
    std::filesystem::path relative;  // the same as a path
    bool existing = false;           // a file or a link is at the destination already
    bool keep = false;               // that file stays as it is
};

// The checked entries that the include and exclude lists select, with their destinations.
// Without folder names every file goes straight into the target folder and folder entries
// are dropped; two files that then share a name fail. kUnzipNoMatch when an include list
// selects nothing.
UnzipError PlanExtraction(const std::vector<CheckedEntry>& entries, const UnzipOptions& options,
                          std::vector<PlannedEntry>& plan);

}  // namespace morvane
