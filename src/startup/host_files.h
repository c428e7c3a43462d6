#pragma once

#include <optional>
#include <string>

namespace morvane {

struct WorkspaceSettings {
    std::string HostRoot;  // field 3
    std::string WorkRoot;  // field 7
};

// Reads Workspace.set's 18 fields; missing fields stay empty. Empty when the file cannot be
// opened.
std::optional<WorkspaceSettings> ReadWorkspaceSet(const std::string& path);

// The customer code: the first 4 characters of Uid.set's first field; empty when the file is
// missing or unreadable.
std::string ReadCustomerCode(const std::string& path);

}  // namespace morvane
