#include "extract/libzip/staging.h"

#include <string>

namespace morvane {

StagingFolder::StagingFolder(const std::filesystem::path& target)
    : m_path(target / kStagingFolderName) {}

StagingFolder::~StagingFolder() {
    if (!m_created) return;
    std::error_code ec;
    // Left behind when it cannot be removed (a file still open elsewhere on Windows): the next
    // extraction removes it first.
    std::filesystem::remove_all(m_path, ec);
}

UnzipError StagingFolder::Create() {
    std::error_code ec;
    // A link planted under this name is removed itself; remove_all never follows it.
    std::filesystem::remove_all(m_path, ec);
    if (ec)
        return {kUnzipDiskFull,
                "cannot remove the staging folder a previous run left: " + ec.message()};
    if (!std::filesystem::create_directory(m_path, ec) || ec)
        return {kUnzipDiskFull, "cannot create the staging folder: " +
                                    (ec ? ec.message() : std::string("it exists"))};
    m_created = true;
    return {};
}

std::filesystem::path StagingFolder::StagedFile(std::uint64_t index) const {
    return m_path / std::to_string(index);
}

std::filesystem::path StagingFolder::BackupFile(std::size_t n) const {
    return m_path / ("old-" + std::to_string(n));
}

}  // namespace morvane
