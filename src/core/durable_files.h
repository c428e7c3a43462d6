#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvane {

// Files that must be on the disk, not only in the system's cache, before the next step is
// taken: a step that depends on them (the journal of an install, the files an install moves
// into place) is only safe when a power cut after it cannot take them back.

// Brings the named files, written and closed before, and the entries of the folders that
// hold them, to the disk. On Linux one flush of the whole file system of folder does it; on
// Windows each file is flushed (FlushFileBuffers), as its folders need nothing there.
// Empty on success, otherwise why not.
std::string FlushToDisk(const std::filesystem::path& folder,
                        const std::vector<std::filesystem::path>& files);

// Brings the entries of one folder (files created, renamed or removed in it) to the disk.
// Nothing to do on Windows. Empty on success, otherwise why not.
std::string FlushFolder(const std::filesystem::path& folder);

// Creates the file new (never opening what is already there, a link included: O_CREAT |
// O_EXCL | O_NOFOLLOW, CREATE_NEW on Windows), writes content, brings it to the disk and
// closes it. On failure no file of this call is left. Empty on success, otherwise why not.
std::string WriteNewFile(const std::filesystem::path& path, const std::string& content);

// Why the file cannot be renamed now, because another program holds it open without letting
// it be moved (Windows); empty when it can. Always empty where open files can be renamed.
std::string HeldOpenReason(const std::filesystem::path& file);

// A name part nobody can tell in advance: 16 random hexadecimal digits.
std::string UnguessableName();

}  // namespace morvane
