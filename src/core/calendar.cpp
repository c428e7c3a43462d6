#include "core/calendar.h"

namespace morvane {

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads between minDigits and maxDigits decimal digits at the front of text.
std::optional<int> TakeNumber(std::string_view& text, std::size_t minDigits,
                              std::size_t maxDigits) {
    std::size_t count = 0;
    int value = 0;
    while (count < text.size() && count < maxDigits && IsDigit(text[count])) {
        value = value * 10 + (text[count] - '0');
        ++count;
    }
    if (count < minDigits) return std::nullopt;
    text.remove_prefix(count);
    return value;
}

bool TakeChar(std::string_view& text, char wanted) {
    if (text.empty() || text.front() != wanted) return false;
    text.remove_prefix(1);
    return true;
}

// A full stop may stand for a colon in the package list's time column.
bool TakeTimeSeparator(std::string_view& text) {
    return TakeChar(text, ':') || TakeChar(text, '.');
}

void AppendPadded(std::string& out, int value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out += '-';
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
    out += digits;
}

// dd/mm/ and the year in its last yearDigits digits.
std::string FormatDayFirst(const CalendarDate& date, int yearDigits) {
    std::string out;
    AppendPadded(out, date.day, 2);
    out += '/';
    AppendPadded(out, date.month, 2);
    out += '/';
    AppendPadded(out, yearDigits == 4 ? date.year : date.year % 100, yearDigits);
    return out;
}

}  // namespace

bool IsValidDate(const CalendarDate& date) {
    if (date.year < 1 || date.year > 9999) return false;
    if (date.month < 1 || date.month > 12) return false;
    return date.day >= 1 && date.day <= DaysInMonth(date.year, date.month);
}

std::optional<CalendarDate> ParseDayFirstDate(std::string_view text) {
    text = TrimBlanks(text);
    CalendarDate date;
    auto day = TakeNumber(text, 1, 2);
    if (!day || !TakeChar(text, '/')) return std::nullopt;
    auto month = TakeNumber(text, 1, 2);
    if (!month || !TakeChar(text, '/')) return std::nullopt;
    auto year = TakeNumber(text, 4, 4);
    if (!year || !text.empty()) return std::nullopt;
    date = CalendarDate{*year, *month, *day};
    if (!IsValidDate(date)) return std::nullopt;
    return date;
}

std::optional<TimeOfDay> ParseTimeOfDay(std::string_view text) {
    text = TrimBlanks(text);
    auto hour = TakeNumber(text, 1, 2);
    if (!hour || !TakeTimeSeparator(text)) return std::nullopt;
    auto minute = TakeNumber(text, 2, 2);
    if (!minute || !TakeTimeSeparator(text)) return std::nullopt;
    auto second = TakeNumber(text, 2, 2);
    if (!second || !text.empty()) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    return TimeOfDay{*hour, *minute, *second};
}

std::string FormatShortDate(const CalendarDate& date) { return FormatDayFirst(date, 4); }

std::string FormatRowDate(const CalendarDate& date) { return FormatDayFirst(date, 2); }

CalendarDate TodayLocal() {
    auto now = LocalFromMoment(std::time(nullptr));
    return now ? now->date : CalendarDate{};
}

std::optional<DateTime> LocalFromMoment(std::time_t moment) {
    // The program has one thread, so the C library's shared result is safe to read here.
    const std::tm* local = std::localtime(&moment);
    if (local == nullptr) return std::nullopt;
    DateTime result;
    result.date = CalendarDate{local->tm_year + 1900, local->tm_mon + 1, local->tm_mday};
    // A leap second is shown as the last second of its minute.
    result.time = TimeOfDay{local->tm_hour, local->tm_min, local->tm_sec > 59 ? 59 : local->tm_sec};
    return result;
}

std::optional<std::time_t> MomentFromLocal(const DateTime& local) {
    const TimeOfDay& t = local.time;
    if (!IsValidDate(local.date) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
        t.second < 0 || t.second > 59)
        return std::nullopt;
    std::tm fields{};
    fields.tm_year = local.date.year - 1900;
    fields.tm_mon = local.date.month - 1;
    fields.tm_mday = local.date.day;
    fields.tm_hour = t.hour;
    fields.tm_min = t.minute;
    fields.tm_sec = t.second;
    fields.tm_isdst = -1;  // let the zone's rules decide whether summer time applies
    std::time_t moment = std::mktime(&fields);
    if (moment == static_cast<std::time_t>(-1)) return std::nullopt;
    return moment;
}

}  // namespace morvane
