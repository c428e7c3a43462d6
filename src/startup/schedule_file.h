#pragma once

#include <string>

#include "core/calendar.h"

namespace morvane {

// The one line of AutoUpdate.set: date, comma, second field, CR LF.
std::string ScheduleLine(const CalendarDate& today, const std::string& secondField);

// Rewrites hostRoot + "\Upgrade\AutoUpdate.set" with today's date and the second field carried
// over (1 when the file could not be read). The file is always either the old or the new
// line; every failure is silent.
void UpdateSchedule(const std::string& hostRoot, const CalendarDate& today);

}  // namespace morvane
