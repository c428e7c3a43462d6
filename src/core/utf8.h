#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t c);

// Decodes one character at text[pos] and moves pos past it; a malformed sequence (a stray
// continuation byte, a truncated or overlong form, a surrogate) gives nothing and moves one byte.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& pos);

bool IsValidUtf8(std::string_view text);

}  // namespace morvane
