#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Standard base64 (the "+/" alphabet) with "=" padding to a whole number of four-character
// groups.
std::string EncodeBase64(std::string_view bytes);

// The bytes of a standard base64 text, or nothing when the text is not exactly that: a
// character outside the alphabet (a blank or a line end included), a length that is not a
// multiple of four, padding anywhere but at the end, or unused bits that are not zero (so every
// byte string has one text only).
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace morvane
