#include "startup/schedule_file.h"

#include <filesystem>

#include "core/durable_files.h"
#include "core/paths.h"
#include "startup/delimited_file.h"

namespace morvane {

namespace {

namespace fs = std::filesystem;

// The host marks a file it does not want changed as read-only; replacing it by a rename would
// get past that, so such a file is left as it is.
bool IsMarkedReadOnly(const fs::path& file) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (error || !fs::exists(status)) return false;
    constexpr fs::perms kAnyWrite =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return (status.permissions() & kAnyWrite) == fs::perms::none;
}

// A FIFO, a device or a folder at the schedule file's name is no file a line can be written
// into: it is left as it is. A link there is replaced by the new file, never written through.
bool IsNoFileForTheLine(const fs::path& file) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(file, error);
    if (error || !fs::exists(status)) return false;
    return !fs::is_regular_file(status) && !fs::is_symlink(status);
}

// Temporary files an earlier run left under the schedule file's own temporary names: the fixed
// one of older versions and the unguessable ones of this version. Removing a name removes a
// link planted under it, never what the link points to.
void RemoveStaleTemporaries(const fs::path& upgradeFolder, const std::string& scheduleName) {
    std::error_code error;
    fs::remove(upgradeFolder / (scheduleName + ".tmp"), error);
    const std::string prefix = scheduleName + ".";
    for (fs::directory_iterator it(upgradeFolder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 16 + 4 || name.rfind(prefix, 0) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        const std::string middle = name.substr(prefix.size(), 16);
        if (middle.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

}  // namespace

std::string ScheduleLine(const CalendarDate& today, const std::string& secondField) {
    return FormatShortDate(today) + "," + secondField + "\r\n";
}

void UpdateSchedule(const std::string& hostRoot, const CalendarDate& today) {
    const std::string target = hostRoot + kAutoUpdateSetPath;
    std::string secondField = "1";
    if (const auto content = ReadWholeFile(target)) {
        // The old date is read only to reach the second field, which goes back as it was.
        const auto fields = ParseDelimitedFields(*content, 2);
        secondField = fields.size() > 1 ? fields[1] : std::string();
    }

    const fs::path targetPath = PathFromText(target);
    if (IsMarkedReadOnly(targetPath) || IsNoFileForTheLine(targetPath)) return;

    // The new line goes to a file of its own first and then replaces the old one in one step,
    // so a failure on the way never leaves AutoUpdate.set empty or cut short. That file is
    // created new under a name nobody can tell in advance, so nothing planted in the upgrade
    // folder (a link to a file elsewhere) is ever opened or written through; and only it, by
    // its own name, is removed when the replacing fails.
    RemoveStaleTemporaries(targetPath.parent_path(), targetPath.filename().string());
    const fs::path tempPath = PathFromText(target + "." + UnguessableName() + ".tmp");
    if (!WriteNewFile(tempPath, ScheduleLine(today, secondField)).empty()) return;
    std::error_code error;
    fs::rename(tempPath, targetPath, error);
    if (error) fs::remove(tempPath, error);
}

}  // namespace morvane
