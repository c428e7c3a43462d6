#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The files the program reads or appends to by their names (the host's settings files, the
// run's record) are used only when a regular file is there. Whatever else may sit at such a
// name (a FIFO, a device, a folder) is never waited on, read without end or written into.

// The whole content of the regular file at path, links followed. Empty when there is no file,
// when it cannot be read, and when what is there is no regular file: a FIFO is then never
// waited on and a device never read.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path);

enum class AppendOutcome {
    Appended,       // every byte is in the file
    FolderMissing,  // the file's folder does not exist (yet): nothing was written
    Refused,        // something other than a plain file of its own is there: nothing written
    Failed,         // the write failed (a full disk): part of the bytes may be in the file
};

// Appends bytes to the regular file at path, creating it when there is none. Neither the file
// nor its folder is followed when it is a link, a file with other names (a hard link) is not
// written either, and anything that is not a regular file is left alone without waiting for a
// reader: all of these are Refused.
AppendOutcome AppendToRegularFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace morvane
