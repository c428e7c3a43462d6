#pragma once

#include <cstdint>
#include <filesystem>

#include "extract/libzip/unzip_error.h"

namespace morvane {

// The hidden folder inside the target folder where the entries are written before any of them
// is moved into place. Inside the target so that moving is a rename on the same volume.
inline constexpr const char* kStagingFolderName = ".morvane-staging";
// The staged files are spread over this many sub-folders: a folder takes one file at a time,
// so writers on several threads would otherwise wait for each other there.
inline constexpr std::size_t kStagingShards = 8;

// The staging folder of one extraction. It is removed, with whatever it holds, when the
// extraction ends, however it ends.
class StagingFolder {
public:
    explicit StagingFolder(const std::filesystem::path& target);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Removes what a run that was killed left behind, then creates the folder empty.
    UnzipError Create();

    const std::filesystem::path& Path() const { return m_path; }
    // Where the entry at this archive position is written.
    std::filesystem::path StagedFile(std::uint64_t index) const;
    // Where the n-th replaced file is kept until every entry is in place.
    std::filesystem::path BackupFile(std::size_t n) const;

private:
    std::filesystem::path m_path;
    bool m_created = false;
};

}  // namespace morvane
