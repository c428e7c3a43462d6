#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "extract/libzip/archive_layout.h"

namespace morvane {

// A DOS date and time, which archives store in the local time of the machine that made them,
// as the moment it names on this machine's clock. Empty when the fields are not a valid time.
std::optional<std::time_t> DosTimeToTime(std::uint16_t date, std::uint16_t time);

// The modification time of an extended timestamp field (0x5455), in UTC to the second.
std::optional<std::time_t> ExtendedTimestamp(std::string_view extra);
// The modification time of an NTFS field (0x000a).
std::optional<std::time_t> NtfsTimestamp(std::string_view extra);

// The time to give the extracted file: an extended timestamp or NTFS field when the archive
// has one (they are exact and independent of time zones), otherwise the DOS time.
std::optional<std::time_t> StoredModificationTime(const LayoutEntry& entry);

// Whether this system's file times hold that moment: an NTFS field can name any moment in
// 58,000 years, the file times of Windows reach from 1601 to 30828, those the program reads
// on Linux from about 1882 to 2262.
bool FileTimeFits(std::time_t time);

// Gives the file or folder that modification time. A time that does not fit is refused with
// invalid_argument and nothing is changed.
void SetModificationTime(const std::filesystem::path& file, std::time_t time, std::error_code& ec);

}  // namespace morvane
