#pragma once

#include <filesystem>

#include "core/session.h"

namespace morvane {

// Finishes or undoes what a killed run left in the upgrade folder, before anything looks at
// the installed files, and writes what was done to the run record. An install finished there
// is reported to the status service as the install stage would have reported it (the
// customer code and the row's code its journal kept); a failed report changes nothing.
void RecoverAtStart(Session& s, const std::filesystem::path& upgradeFolder);

}  // namespace morvane
