#include "extract/libzip/placement.h"

#include <map>
#include <optional>

#include "extract/libzip/entry_name.h"
#include "core/code_page.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

UnzipError InTheWay(const PlannedEntry& p, const std::string& reason) {
    return {kUnzipDiskFull, "entry \"" + PrintableName(p.entry->name) + "\": " + reason};
}

// The prefixes of relative below base, the shortest first.
std::vector<fs::path> Prefixes(const fs::path& base, const fs::path& relative) {
    std::vector<fs::path> out;
    fs::path current = base;
    for (const fs::path& part : relative) {
        current /= part;
        out.push_back(current);
    }
    return out;
}

// Keeps the file at path under backup, for the undo: a second name for the same file where
// the file system allows it, a copy where it does not.
bool KeepForUndo(const fs::path& path, fs::file_status status, const fs::path& backup) {
    std::error_code ec;
    if (fs::is_symlink(status)) {
        fs::copy_symlink(path, backup, ec);
        return !ec;
    }
    fs::create_hard_link(path, backup, ec);
    if (!ec) return true;
    if (!fs::is_regular_file(status)) return false;
    ec.clear();
    const auto time = fs::last_write_time(path, ec);
    if (ec || !fs::copy_file(path, backup, ec) || ec) return false;
    fs::last_write_time(backup, time, ec);
    return !ec;
}

struct Move {
    fs::path destination;
    std::optional<fs::path> backup;
};

// What the moves have done so far; undone unless every entry got into place.
struct MoveLog {
    std::vector<Move> moves;
    std::vector<fs::path> created;
    bool committed = false;

    ~MoveLog() {
        if (committed) return;
        for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
            std::error_code ec;
            if (it->backup)
                fs::rename(*it->backup, it->destination, ec);
            else
                fs::remove(it->destination, ec);
        }
        RemoveCreatedFolders(created);
    }
};

}  // namespace

UnzipError CreateFolders(const fs::path& base, const fs::path& relative,
                         std::vector<fs::path>& created) {
    for (const fs::path& folder : Prefixes(base, relative)) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(folder, ec);
        if (fs::is_directory(status)) continue;
        if (fs::exists(status))
            return {kUnzipDiskFull, "\"" + Utf8FromPath(folder) +
                                        "\" is a file or a link where a folder is needed"};
        if (!fs::create_directory(folder, ec) || ec)
            return {kUnzipDiskFull,
                    "cannot create the folder \"" + Utf8FromPath(folder) + "\": " + ec.message()};
        created.push_back(folder);
    }
    return {};
}

void RemoveCreatedFolders(const std::vector<fs::path>& created) {
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        std::error_code ec;
        fs::remove(*it, ec);
    }
}

UnzipError CheckDestinations(const fs::path& target, std::vector<PlannedEntry>& plan) {
    std::error_code ec;
    const fs::file_status targetStatus = fs::status(target, ec);
    if (fs::exists(targetStatus) && !fs::is_directory(targetStatus))
        return {kUnzipDiskFull, "the target \"" + Utf8FromPath(target) + "\" is not a folder"};
    if (!fs::exists(targetStatus)) return {};
    for (PlannedEntry& p : plan) {
        const std::vector<fs::path> prefixes = Prefixes(target, p.relative);
        for (std::size_t i = 0; i + 1 < prefixes.size(); ++i) {
            const fs::file_status status = fs::symlink_status(prefixes[i], ec);
            if (!fs::exists(status)) break;
            if (!fs::is_directory(status))
                return InTheWay(p, "\"" + Utf8FromPath(prefixes[i]) +
                                       "\" is a file or a link where a folder is needed");
        }
        const fs::file_status status = fs::symlink_status(prefixes.back(), ec);
        if (p.entry->directory) {
            if (fs::exists(status) && !fs::is_directory(status))
                return InTheWay(p, "a file or a link is where its folder goes");
        } else {
            if (fs::is_directory(status)) return InTheWay(p, "a folder is where its file goes");
            p.existing = fs::exists(status);
        }
    }
    return {};
}

UnzipError MoveIntoPlace(const fs::path& target, const std::vector<PlannedEntry>& plan,
                         const StagingFolder& staging) {
    MoveLog log;
    for (const PlannedEntry& p : plan) {
        if (p.keep) continue;
        const fs::path folder = p.entry->directory ? p.relative : p.relative.parent_path();
        if (UnzipError error = CreateFolders(target, folder, log.created)) {
            error.message = "entry \"" + PrintableName(p.entry->name) + "\": " + error.message;
            return error;
        }
        if (p.entry->directory) continue;

        const fs::path destination = target / p.relative;
        std::error_code ec;
        // Looked at again: the disk may have changed while the entries were unpacked.
        const fs::file_status status = fs::symlink_status(destination, ec);
        if (fs::is_directory(status)) return InTheWay(p, "a folder is where its file goes");
        Move move{destination, std::nullopt};
        if (fs::exists(status)) {
            move.backup = staging.BackupFile(log.moves.size());
            if (!KeepForUndo(destination, status, *move.backup))
                return InTheWay(p, "cannot keep the file it replaces for an undo");
        }
        fs::rename(staging.StagedFile(p.entry->index), destination, ec);
        if (ec) {
            if (move.backup) fs::remove(*move.backup, ec);
            return InTheWay(p, "cannot put it in place: " + ec.message());
        }
        log.moves.push_back(std::move(move));
    }
    log.committed = true;
    return {};
}

void RemoveObsolete(const fs::path& target, const std::vector<std::string>& obsolete,
                    const std::vector<PlannedEntry>& supplied) {
    std::multimap<std::string, const PlannedEntry*> byName;
    for (const PlannedEntry& p : supplied) byName.emplace(FoldCase(p.relativeName), &p);
    for (const std::string& text : obsolete) {
        const std::string name = Cp1252ToUtf8(text);
        if (!UnsafeNameReason(name, name).empty()) continue;
        const std::vector<fs::path> prefixes = Prefixes(target, PathFromUtf8(name));
        std::error_code ec;
        // Only through real folders: a link planted as a folder would lead outside target.
        bool inside = true;
        for (std::size_t i = 0; i + 1 < prefixes.size(); ++i)
            inside = inside && fs::is_directory(fs::symlink_status(prefixes[i], ec));
        const fs::file_status status = fs::symlink_status(prefixes.back(), ec);
        if (!inside || !(fs::is_regular_file(status) || fs::is_symlink(status))) continue;
        // Supplied by the archive when it is the very file an entry went to: on Windows that
        // includes names in other letter case, here it does not.
        bool isSupplied = false;
        const auto [first, last] = byName.equal_range(FoldCase(name));
        for (auto it = first; it != last && !isSupplied; ++it)
            isSupplied = fs::equivalent(prefixes.back(), target / it->second->relative, ec);
        if (!isSupplied) fs::remove(prefixes.back(), ec);
    }
}

}  // namespace morvane
