#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The program's texts are bytes of the Windows-1252 code page; the window and the run record
// show them as UTF-8.
std::string Cp1252ToUtf8(std::string_view text);

// Back to Windows-1252; a character that code page lacks becomes "?".
std::string Utf8ToCp1252(std::string_view text);

}  // namespace morvane
