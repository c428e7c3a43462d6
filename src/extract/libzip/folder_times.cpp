#include "extract/libzip/folder_times.h"

#include <algorithm>
#include <iterator>

#include "extract/libzip/file_times.h"

namespace morvane {

void SetFolderTimes(const std::filesystem::path& target, const std::vector<PlannedEntry>& plan) {
    std::vector<const PlannedEntry*> folders;
    for (const PlannedEntry& p : plan)
        if (p.entry->directory && p.entry->modified) folders.push_back(&p);
    const auto depth = [](const PlannedEntry* p) {
        return std::distance(p->relative.begin(), p->relative.end());
    };
    std::stable_sort(
        folders.begin(), folders.end(),
        [&](const PlannedEntry* a, const PlannedEntry* b) { return depth(a) > depth(b); });
    for (const PlannedEntry* p : folders) {
        std::error_code ec;
        SetModificationTime(target / p->relative, *p->entry->modified, ec);
    }
}

}  // namespace morvane
