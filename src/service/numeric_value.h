#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The numeric value of a text as the host platform reads it: blanks, tabs and line feeds are
// ignored anywhere, reading stops at the first character that cannot continue a number, and a
// text without a leading number gives 0 ("007" gives 7, " 12 34" gives 1234, "ABC" gives 0).
double NumericValue(std::string_view text);

// A number as the standard number-to-text conversion writes it: no blank in front, whole
// numbers without leading zeros or fraction, a fraction with the regional (Italian) decimal
// comma.
std::string NumberText(double value);

}  // namespace morvane
