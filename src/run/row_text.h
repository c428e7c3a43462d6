#pragma once

#include <cstdint>
#include <string>

#include "core/calendar.h"

namespace morvane {

// The 41-character caption of a package row: title (12), " Agg. del ", dd/mm/yy, " Bytes",
// size (5, right-aligned, last five characters).
std::string RowText(const std::string& title, const CalendarDate& date, std::int32_t size);

// "Dimensione Totale Aggiornam. Bytes " and the total right-aligned in six characters.
std::string TotalLabel(std::int64_t total);

}  // namespace morvane
