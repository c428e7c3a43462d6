#pragma once

#include <filesystem>
#include <string>

// Paths are plain concatenations of a root without a trailing separator and one of these
// relative parts, which begin with the platform's separator. Nothing adds or removes one.
#ifdef _WIN32
#define MORVANE_SEP "\\"
#else
#define MORVANE_SEP "/"
#endif

namespace morvane {

inline constexpr const char* kSeparator = MORVANE_SEP;
inline constexpr const char* kWorkspaceSetPath = MORVANE_SEP "Set" MORVANE_SEP "Workspace.set";
inline constexpr const char* kUidSetPath = MORVANE_SEP "Upgrade" MORVANE_SEP "Uid.set";
inline constexpr const char* kAutoUpdateSetPath = MORVANE_SEP "Upgrade" MORVANE_SEP "AutoUpdate.set";
inline constexpr const char* kUpgradeFolder = MORVANE_SEP "Upgrade" MORVANE_SEP;
inline constexpr const char* kDownloadFolder = MORVANE_SEP "Temp" MORVANE_SEP;
inline constexpr const char* kStartupTempFolder = MORVANE_SEP "Temp";

// A path held as program text (Windows-1252 bytes) as the file system names it.
std::filesystem::path PathFromText(const std::string& text);

// A path the file system gives (the current directory) as program text; on Windows a
// character that Windows-1252 lacks becomes "?".
std::string TextFromPath(const std::filesystem::path& path);

}  // namespace morvane
