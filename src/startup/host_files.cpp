#include "startup/host_files.h"

#include "startup/delimited_file.h"

namespace morvane {

namespace {

constexpr std::size_t kWorkspaceFieldCount = 18;
constexpr std::size_t kHostRootField = 2;  // field 3, counted from 0
constexpr std::size_t kWorkRootField = 6;  // field 7
constexpr std::size_t kCustomerCodeLength = 4;

// The file system reads a name only up to a NUL byte: a root holding one would have every path
// built on it name the file before the NUL instead, so the root ends there.
std::string RootText(const std::string& field) { return field.substr(0, field.find('\0')); }

}  // namespace

std::optional<WorkspaceSettings> ReadWorkspaceSet(const std::string& path) {
    const auto content = ReadWholeFile(path);
    if (!content) return std::nullopt;
    // The other fields are read only so that these two are found at their places.
    const auto fields = ParseDelimitedFields(*content, kWorkspaceFieldCount);
    WorkspaceSettings settings;
    if (fields.size() > kHostRootField) settings.HostRoot = RootText(fields[kHostRootField]);
    if (fields.size() > kWorkRootField) settings.WorkRoot = RootText(fields[kWorkRootField]);
    return settings;
}

std::string ReadCustomerCode(const std::string& path) {
    const auto content = ReadWholeFile(path);
    if (!content) return std::string();
    const auto fields = ParseDelimitedFields(*content, 1);
    if (fields.empty()) return std::string();
    return fields.front().substr(0, kCustomerCodeLength);
}

}  // namespace morvane
