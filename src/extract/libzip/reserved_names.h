#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "extract/libzip/extraction_plan.h"
#include "extract/libzip/unzip_error.h"

namespace morvane {

// The program keeps every name of the form ".morvane-..." at the top of the upgrade folder
// for its own files and folders: the run lock, the staging folder and the staging folders set
// aside, the folder of replaced files still in use. A package never writes there, whatever
// the letter case.
inline constexpr std::string_view kReservedNamePrefix = ".morvane-";

// Whether this first component of an entry's name (UTF-8) is of that reserved form.
bool IsReservedName(std::string_view component);

// On Windows a name can reach a file or folder by its short (8.3) name too: ".morvane-staging"
// may also answer to "MORVAN~1". Fails when an entry's first component is such a second name
// of one of the program's own files and folders in target. Elsewhere names have no second
// form, and this finds nothing.
UnzipError CheckReservedAliases(const std::filesystem::path& target,
                                const std::vector<PlannedEntry>& plan);

}  // namespace morvane
