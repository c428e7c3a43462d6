#include "startup/schedule_file.h"

#include <filesystem>
#include <fstream>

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
    if (IsMarkedReadOnly(targetPath)) return;

    // The new line goes to a file of its own first and then replaces the old one in one step,
    // so a failure on the way never leaves AutoUpdate.set empty or cut short.
    const fs::path tempPath = PathFromText(target + ".tmp");
    std::error_code error;
    {
        std::ofstream out(tempPath, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << ScheduleLine(today, secondField);
        out.close();
        if (!out) {
            fs::remove(tempPath, error);
            return;
        }
    }
    fs::rename(tempPath, targetPath, error);
    if (error) fs::remove(tempPath, error);
}

}  // namespace morvane
