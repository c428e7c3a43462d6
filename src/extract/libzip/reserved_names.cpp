#include "extract/libzip/reserved_names.h"

#ifdef _WIN32
#include <windows.h>

#include <set>
#include <string>
#endif

#include "core/run_lock.h"
#include "extract/install_journal.h"
#include "extract/libzip/entry_name.h"

namespace morvane {

static_assert(std::string_view(kRunLockFileName).starts_with(kReservedNamePrefix));
static_assert(std::string_view(kStagingFolderName).starts_with(kReservedNamePrefix));
static_assert(std::string_view(kRemovedFolderName).starts_with(kReservedNamePrefix));

bool IsReservedName(std::string_view component) {
    return FoldCase(component).starts_with(kReservedNamePrefix);
}

#ifdef _WIN32

UnzipError CheckReservedAliases(const std::filesystem::path& target,
                                const std::vector<PlannedEntry>& plan) {
    std::set<std::wstring> looked;
    for (const PlannedEntry& p : plan) {
        if (p.relative.empty()) continue;
        const std::filesystem::path first = *p.relative.begin();
        if (!looked.insert(first.native()).second) continue;
        const std::wstring path = (target / first).native();
        // Nothing there by that name: no second name either.
        const DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
        if (size == 0) continue;
        std::wstring buffer(size, L'\0');
        const DWORD length = GetLongPathNameW(path.c_str(), buffer.data(), size);
        if (length == 0 || length >= size) continue;
        buffer.resize(length);
        const std::filesystem::path longName = std::filesystem::path(buffer).filename();
        if (IsReservedName(Utf8FromPath(longName)))
            return {kUnzipSevere, "entry \"" + PrintableName(p.entry->name) + "\": \"" +
                                      Utf8FromPath(first) + "\" is a second name of \"" +
                                      Utf8FromPath(longName) +
                                      "\", which the program keeps for its own use"};
    }
    return {};
}

#else

UnzipError CheckReservedAliases(const std::filesystem::path&, const std::vector<PlannedEntry>&) {
    return {};
}

#endif

}  // namespace morvane
