#pragma once

#include <filesystem>
#include <vector>

#include "extract/libzip/extraction_plan.h"

namespace morvane {

// Gives the folder of every folder entry the time the archive stores for it, the deepest
// first. Called once every file is in place and every obsolete file removed: each file put
// into a folder or taken out of it changes the folder's time. A folder left without its time
// is only cosmetic, so a failure here fails nothing.
void SetFolderTimes(const std::filesystem::path& target, const std::vector<PlannedEntry>& plan);

}  // namespace morvane
