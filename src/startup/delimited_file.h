#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The host's delimited text form: fields separated by a comma or a line end (CR LF, LF or CR);
// a field in double quotes loses its quotes and may hold commas; blanks around an unquoted
// value are dropped. Reads at most maxFields fields; a short text yields fewer.
std::vector<std::string> ParseDelimitedFields(std::string_view content, std::size_t maxFields);

// Reads a whole regular file as bytes. Empty when it cannot be opened or read, and when what
// is there is no regular file (a FIFO is never waited on, a device never read).
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace morvane
