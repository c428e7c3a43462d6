#pragma once

#include <compare>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// A calendar date; the zero date (all fields 0) is the value of an unfilled table row.
struct CalendarDate {
    int year = 0;
    int month = 0;
    int day = 0;
    auto operator<=>(const CalendarDate&) const = default;
};

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    auto operator<=>(const TimeOfDay&) const = default;
};

// A local date and time to the second, as a file's last change or a package's stamp.
struct DateTime {
    CalendarDate date;
    TimeOfDay time;
    auto operator<=>(const DateTime&) const = default;
};

// The date a missing local copy counts as.
inline constexpr CalendarDate kNoLocalCopyDate{2001, 1, 1};

bool IsValidDate(const CalendarDate& date);

// Reads a day-first date "dd/mm/yyyy" (one or two digits for day and month; blanks around
// it are ignored). Empty when the text is not a valid calendar date.
std::optional<CalendarDate> ParseDayFirstDate(std::string_view text);

// Reads "hh:mm:ss", where a full stop may stand for each colon. Empty when the text is not
// a valid time of day.
std::optional<TimeOfDay> ParseTimeOfDay(std::string_view text);

// The short date form of the Italian regional settings: dd/mm/yyyy.
std::string FormatShortDate(const CalendarDate& date);

// dd/mm/yy, as the package rows show a date.
std::string FormatRowDate(const CalendarDate& date);

// Today's date on the machine's local clock.
CalendarDate TodayLocal();

// The local date and time of a moment (seconds since 1970-01-01 UTC). Empty when the machine
// cannot express it. These two are the only places that consult the local time zone.
std::optional<DateTime> LocalFromMoment(std::time_t moment);

// The moment of a local date and time. Empty when it is not a valid date and time.
std::optional<std::time_t> MomentFromLocal(const DateTime& local);

}  // namespace morvane
