#pragma once

#include <string>
#include <string_view>

#include "core/calendar.h"

namespace morvane {

// Percent-encodes exactly the characters that would change or break a query value: "&", "#",
// "%", "+", "?", the blank, the characters a URL may not hold raw (" < > \ ^ ` { | }),
// control bytes and bytes above 127. Everything else stays.
std::string EncodeQueryValue(std::string_view value);

// The four requests to the status service; base is QueryServiceUrl. The customer code is
// trimmed of blanks; the program code goes out untrimmed.
std::string ListRequestUrl(const std::string& base, const std::string& customerCode);
std::string NoUpdateReportUrl(const std::string& base, const std::string& customerCode);
std::string InstallReportUrl(const std::string& base, const std::string& customerCode,
                             const std::string& codPgm);
// number is the numeric value of the row's code; the date the local copy's.
std::string DetailsRequestUrl(const std::string& base, double number,
                              const CalendarDate& localDate);

}  // namespace morvane
