#include "startup/host_files.h"

#include "startup/delimited_file.h"

namespace morvane {

namespace {

constexpr std::size_t kWorkspaceFieldCount = 18;
constexpr std::size_t kHostRootField = 2;  // field 3, counted from 0
constexpr std::size_t kWorkRootField = 6;  // field 7
constexpr std::size_t kCustomerCodeLength = 4;

}  // namespace

std::optional<WorkspaceSettings> ReadWorkspaceSet(const std::string& path) {
    const auto content = ReadWholeFile(path);
    if (!content) return std::nullopt;
    // The other fields are read only so that these two are found at their places.
    const auto fields = ParseDelimitedFields(*content, kWorkspaceFieldCount);
    WorkspaceSettings settings;
    if (fields.size() > kHostRootField) settings.HostRoot = fields[kHostRootField];
    if (fields.size() > kWorkRootField) settings.WorkRoot = fields[kWorkRootField];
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
