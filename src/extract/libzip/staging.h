#pragma once

#include <cstdint>
#include <filesystem>

#include "extract/install_journal.h"
#include "extract/libzip/unzip_error.h"

namespace morvane {

// The staging folder of one extraction. It is removed, with whatever it holds, when the
// extraction ends, however it ends.
class StagingFolder {
public:
    explicit StagingFolder(const std::filesystem::path& target);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Finishes or removes what a run that was killed left behind, then creates the folder
    // new and empty, open to its owner alone, so that nobody can plant a link inside it.
    UnzipError Create();

    const std::filesystem::path& Path() const { return m_path; }
    // Where the entry at this archive position is written.
    std::filesystem::path StagedFile(std::uint64_t index) const;
    // Where the file that the entry at this archive position replaces is kept until every
    // entry is in place.
    std::filesystem::path BackupFile(std::uint64_t index) const;
    // The names of those two in the folder, as the install journal records them.
    static std::string StagedName(std::uint64_t index);
    static std::string BackupName(std::uint64_t index);

private:
    std::filesystem::path m_target;
    std::filesystem::path m_path;
    bool m_created = false;
};

}  // namespace morvane
