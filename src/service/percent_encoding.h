#pragma once

#include <string>
#include <string_view>

namespace morvane {

// Writes every byte of text for which keep is false as "%" and two upper-case hex digits.
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char));

}  // namespace morvane
