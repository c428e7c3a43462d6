#include "extract/libzip/install_space.h"

#ifndef _WIN32
#include <sys/vfs.h>
#endif

#include <set>

#include "extract/install_journal.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kBlock = 4096;

std::uintmax_t InBlocks(std::uintmax_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

}  // namespace

bool ReplacedFilesKeptInPlace(const fs::path& folder) {
#ifdef _WIN32
    (void)folder;
    return true;
#else
    struct statfs info {};
    if (statfs(folder.c_str(), &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x4d44:      // FAT
        case 0x2011BAB0:  // exFAT
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE
            return false;
        default:
            return true;
    }
#endif
}

std::uintmax_t SpaceNeeded(const fs::path& target, const std::vector<PlannedEntry>& plan) {
    // The staging folder, its sub-folders and its journal.
    std::uintmax_t needed = (kStagingSubFolders + 2) * kBlock;
    const bool copies = !ReplacedFilesKeptInPlace(target);
    std::set<fs::path> newFolders;
    for (const PlannedEntry& p : plan) {
        if (p.keep) continue;
        const fs::path folder = p.entry->directory ? p.relative : p.relative.parent_path();
        fs::path prefix;
        for (const fs::path& part : folder) {
            prefix /= part;
            std::error_code ec;
            if (!newFolders.contains(prefix) && !fs::exists(fs::symlink_status(target / prefix, ec)))
                newFolders.insert(prefix);
        }
        if (p.entry->directory) continue;
        needed += InBlocks(p.entry->size);
        if (!p.existing || !copies) continue;
        std::error_code ec;
        const std::uintmax_t old = fs::file_size(target / p.relative, ec);
        if (!ec) needed += InBlocks(old);
    }
    return needed + newFolders.size() * kBlock;
}

}  // namespace morvane
