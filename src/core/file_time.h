#pragma once

#include <optional>
#include <string>

#include "core/calendar.h"

namespace morvane {

// The local date and time, to the second, of a regular file's last change. Empty when it
// cannot be read (no such file, no access) and for anything that is not a regular file (a
// folder, the upgrade folder itself named by a blank file name).
std::optional<DateTime> LastChangeLocal(const std::string& path);

// The newer-than rule: the package is newer exactly when its date is later than the local
// copy's, or the dates are equal and its time is later.
bool IsNewerThan(const DateTime& package, const DateTime& localCopy);

}  // namespace morvane
