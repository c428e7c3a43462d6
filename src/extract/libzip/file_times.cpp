#include "extract/libzip/file_times.h"

#include <chrono>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif

namespace morvane {

namespace {

constexpr std::uint16_t kExtendedTimestampId = 0x5455;
constexpr std::uint16_t kNtfsId = 0x000a;
// Seconds from 1601-01-01, where Windows file times begin, to 1970-01-01.
constexpr std::int64_t kWindowsToUnixSeconds = 11644473600;
#ifdef _WIN32
// The last second a Windows file time holds: it counts 100 ns ticks in 63 bits.
constexpr std::int64_t kLastWindowsSecond = INT64_MAX / 10000000 - kWindowsToUnixSeconds;
#endif

std::uint64_t Little(std::string_view b, std::size_t at, std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = bytes; i-- > 0;) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

#ifndef _WIN32
// Where the system clock's epoch falls on the standard library's file clock (whole seconds).
std::chrono::seconds FileClockEpoch() {
    return std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::from_sys(std::chrono::sys_seconds{}).time_since_epoch());
}
#endif

}  // namespace

bool FileTimeFits(std::time_t time) {
#ifdef _WIN32
    return time >= -kWindowsToUnixSeconds && time <= kLastWindowsSecond;
#else
    // The standard library counts file times in nanoseconds, in 64 bits, from an epoch of its
    // own (2174 in libstdc++): from about 1882 to 2262. A time it cannot hold could be given
    // to a file but never read back from it.
    const std::int64_t limit =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::duration::max())
            .count() -
        1;
    const std::int64_t epoch = FileClockEpoch().count();
    return time >= -limit && time <= limit && time + epoch >= -limit && time + epoch <= limit;
#endif
}

std::optional<std::time_t> DosTimeToTime(std::uint16_t date, std::uint16_t time) {
    std::tm tm{};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    tm.tm_isdst = -1;  // the archive does not say; the local rules for that date decide
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59)
        return std::nullopt;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

std::optional<std::time_t> ExtendedTimestamp(std::string_view extra) {
    const std::optional<std::string_view> field = FindExtraField(extra, kExtendedTimestampId);
    // The flags byte says which times follow; the modification time comes first.
    if (!field || field->size() < 5 || (static_cast<unsigned char>((*field)[0]) & 1) == 0)
        return std::nullopt;
    // Info-ZIP counts the seconds unsigned: times from 2038 to 2106 fit, none before 1970.
    return static_cast<std::time_t>(Little(*field, 1, 4));
}

std::optional<std::time_t> NtfsTimestamp(std::string_view extra) {
    const std::optional<std::string_view> field = FindExtraField(extra, kNtfsId);
    if (!field) return std::nullopt;
    // Four reserved bytes, then tagged attributes; tag 1 holds the three file times.
    for (std::size_t at = 4; at + 4 <= field->size();) {
        const auto tag = Little(*field, at, 2);
        const auto size = static_cast<std::size_t>(Little(*field, at + 2, 2));
        if (at + 4 + size > field->size()) break;
        if (tag == 1 && size >= 8) {
            const std::uint64_t ticks = Little(*field, at + 4, 8);
            return static_cast<std::time_t>(static_cast<std::int64_t>(ticks / 10000000) -
                                            kWindowsToUnixSeconds);
        }
        at += 4 + size;
    }
    return std::nullopt;
}

std::optional<std::time_t> StoredModificationTime(const LayoutEntry& entry) {
    for (std::string_view extra :
         {std::string_view(entry.centralExtra), std::string_view(entry.localExtra)}) {
        if (auto t = ExtendedTimestamp(extra)) return t;
    }
    for (std::string_view extra :
         {std::string_view(entry.centralExtra), std::string_view(entry.localExtra)}) {
        if (auto t = NtfsTimestamp(extra)) return t;
    }
    return DosTimeToTime(entry.dosDate, entry.dosTime);
}

void SetModificationTime(const std::filesystem::path& file, std::time_t time, std::error_code& ec) {
    if (!FileTimeFits(time)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return;
    }
#ifdef _WIN32
    // The C library's utime, which the standard library uses here, opens the path as a file,
    // and a folder cannot be opened so; a handle with backup semantics serves for both.
    const HANDLE handle = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        return;
    }
    const auto ticks =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(time) + kWindowsToUnixSeconds) *
        10000000u;
    FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    if (!SetFileTime(handle, nullptr, nullptr, &written))
        ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    else
        ec.clear();
    CloseHandle(handle);
#else
    using std::chrono::seconds;
    const std::chrono::file_clock::time_point when(
        std::chrono::duration_cast<std::chrono::file_clock::duration>(seconds(time) +
                                                                      FileClockEpoch()));
    std::filesystem::last_write_time(file, when, ec);
#endif
}

}  // namespace morvane
