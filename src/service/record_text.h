#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace morvane {

// Reading the program's small record files, one field a line, and the numbers in them and in
// the header values of a reply.

// The next line of text without its line feed, taken off text; false when none is left.
bool NextLine(std::string_view& text, std::string_view& line);

// The whole of text as a decimal number that fits Integer and is not below zero; nothing for
// any other text.
template <typename Integer>
std::optional<Integer> NonNegativeNumber(std::string_view text) {
    Integer value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if constexpr (std::is_signed_v<Integer>) {
        if (value < 0) return std::nullopt;
    }
    return value;
}

}  // namespace morvane
