#include "core/file_time.h"

#include <chrono>
#include <filesystem>

#include "core/paths.h"

namespace morvane {

std::optional<DateTime> LastChangeLocal(const std::string& path) {
    std::error_code error;
    const std::filesystem::path file = PathFromText(path);
    // A folder has a time too (the upgrade folder's changes with every file written there),
    // but it is no copy of a program; neither is anything else that is not a regular file.
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    const auto changed = std::filesystem::last_write_time(file, error);
    if (error) return std::nullopt;
    // The file clock's epoch is not the same in every standard library; going through the
    // system clock gives seconds since 1970 on each of them.
    const auto moment =
        std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(changed));
    return LocalFromMoment(static_cast<std::time_t>(moment.time_since_epoch().count()));
}

bool IsNewerThan(const DateTime& package, const DateTime& localCopy) { return package > localCopy; }

}  // namespace morvane
