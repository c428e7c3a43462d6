#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::tools {

// One package on offer, as a line of manifest.tsv describes it (see README.md).
struct ManifestEntry {
    std::string name;                  // package name, also what the archive's URL is derived from
    std::string localFile;             // the local copy in the upgrade folder
    std::string code;                  // the three-character program code
    std::string date;                  // dd/mm/yyyy, written as it is
    std::string time;                  // hh:mm:ss or empty
    std::optional<std::int64_t> size;  // empty: the archive's size
    std::string details;               // text file of the details reply, relative to the folder
    std::string archive;  // archive file relative to the folder; empty: <package code>.zip
};

// Reads the manifest text; throws std::runtime_error naming the line of a malformed entry.
std::vector<ManifestEntry> ParseManifest(std::string_view text);

// The manifest of a folder; none when it has no manifest.tsv.
std::vector<ManifestEntry> ReadManifest(const std::filesystem::path& folder);

// The characters of a package name with a code above 45, in order: the name under which the
// client asks for the archive.
std::string PackageCodeOf(std::string_view name);

// The numeric value of a program code as the details request sends it: 007 is 7; 0 when the
// code does not begin with a number.
double CodeNumber(std::string_view code);

// The archive file of an entry, and its size (0 when the file is missing).
std::filesystem::path ArchiveOf(const std::filesystem::path& folder, const ManifestEntry& entry);
std::int64_t SizeOf(const std::filesystem::path& folder, const ManifestEntry& entry);

// One record of the package list in its fixed columns, without a line end: name in 1-49
// (column 50 left blank, since the client reads it into both the name and the local file),
// local file in 51-99, code in 101-103, date in 104-113, size right-aligned in 114-121
// (capped at 99999999, all the columns hold), time in 122-129. Longer values are cut.
std::string ListRecordLine(const ManifestEntry& entry, std::int64_t size);

// The list reply for the entries: one record per line, each ended by CR LF; "NO" when none.
std::string ListReplyOf(const std::filesystem::path& folder,
                        const std::vector<ManifestEntry>& entries);

}  // namespace morvane::tools
