#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace morvane {

// Why an entry must never be written under this name; empty when it is safe. raw is the name
// as the archive stores it, name the UTF-8 name it would be extracted under. The rules are Windows' as well as
// this system's, so that an archive behaves the same on the workstations and here.
std::string UnsafeNameReason(std::string_view raw, std::string_view name);

// The form two names share when Windows would take them for the same file.
std::string FoldCase(std::string_view utf8);

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// The name as a log line can show it, control bytes written as \xNN.
std::string PrintableName(std::string_view raw);

}  // namespace morvane
