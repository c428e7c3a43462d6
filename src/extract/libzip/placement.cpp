#include "extract/libzip/placement.h"

#include <map>
#include <optional>

#include "core/code_page.h"
#include "core/durable_files.h"
#include "core/test_hooks.h"
#include "extract/install_journal.h"
#include "extract/libzip/entry_name.h"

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

// Keeps the file at path under backup, for the undo. Where open files can be renamed over, a
// second name for the same file (or a copy where the file system has none), so that the
// destination is never missing; on Windows the file itself is renamed aside: a program
// running from it can be renamed but neither replaced nor removed.
bool KeepForUndo(const fs::path& path, fs::file_status status, const fs::path& backup,
                 std::string& why) {
    std::error_code ec;
#ifdef _WIN32
    (void)status;
    fs::rename(path, backup, ec);
    why = ec ? ec.message() : std::string();
    return !ec;
#else
    if (fs::is_symlink(status)) {
        fs::copy_symlink(path, backup, ec);
        why = ec ? ec.message() : std::string();
        return !ec;
    }
    fs::create_hard_link(path, backup, ec);
    if (!ec) return true;
    if (!fs::is_regular_file(status)) {
        why = ec.message();
        return false;
    }
    ec.clear();
    const auto time = fs::last_write_time(path, ec);
    if (ec || !fs::copy_file(path, backup, ec) || ec) {
        why = ec.message();
        return false;
    }
    fs::last_write_time(backup, time, ec);
    why = ec ? ec.message() : std::string();
    return !ec;
#endif
}

struct Move {
    fs::path destination;
    std::optional<fs::path> backup;
    bool placed = false;  // the staged file got to the destination
};

// What the moves have done so far, and their undo.
struct MoveLog {
    std::vector<Move> moves;
    std::vector<fs::path> created;

    // Puts every replaced file back and removes the files added, the last move first.
    void Undo() {
        for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
            std::error_code ec;
            if (it->backup)
                fs::rename(*it->backup, it->destination, ec);
            else if (it->placed)
                fs::remove(it->destination, ec);
        }
        RemoveCreatedFolders(created);
    }
};

// The journal of these moves: each entry's staged file, the file it replaces, its place.
InstallJournal JournalOf(const std::vector<PlannedEntry>& plan, const std::string& package) {
    InstallJournal journal;
    journal.package = package;
    for (const PlannedEntry& p : plan) {
        if (p.keep || p.entry->directory) continue;
        journal.entries.push_back({StagingFolder::StagedName(p.entry->index),
                                   p.existing ? StagingFolder::BackupName(p.entry->index)
                                              : std::string(),
                                   p.relativeName});
    }
    return journal;
}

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
                         const StagingFolder& staging, const std::string& package) {
    // Every staged file on the disk before the journal can promise it.
    std::vector<fs::path> stagedFiles;
    for (const PlannedEntry& p : plan)
        if (!p.keep && !p.entry->directory) stagedFiles.push_back(staging.StagedFile(p.entry->index));
    if (std::string error = FlushToDisk(staging.Path(), stagedFiles); !error.empty())
        return {kUnzipDiskFull, error};
    // A file another program holds open fails the package here, before anything is moved.
    for (const PlannedEntry& p : plan) {
        if (p.keep || p.entry->directory || !p.existing) continue;
        if (std::string why = HeldOpenReason(target / p.relative); !why.empty())
            return InTheWay(p, why);
    }

    InstallJournal journal = JournalOf(plan, package);
    if (std::string error = WriteJournal(staging.Path(), journal); !error.empty())
        return {kUnzipDiskFull, error};
    ReachStep("journal");

    MoveLog log;
    UnzipError failure;
    for (const PlannedEntry& p : plan) {
        if (p.keep) continue;
        const fs::path folder = p.entry->directory ? p.relative : p.relative.parent_path();
        if (UnzipError error = CreateFolders(target, folder, log.created)) {
            error.message = "entry \"" + PrintableName(p.entry->name) + "\": " + error.message;
            failure = error;
            break;
        }
        if (p.entry->directory) continue;
        ReachStep("place");

        const fs::path destination = target / p.relative;
        std::error_code ec;
        // Looked at again: the disk may have changed while the entries were unpacked.
        const fs::file_status status = fs::symlink_status(destination, ec);
        if (fs::is_directory(status)) {
            failure = InTheWay(p, "a folder is where its file goes");
            break;
        }
        Move move{destination, std::nullopt, false};
        if (fs::exists(status)) {
            std::string why;
            if (!KeepForUndo(destination, status, staging.BackupFile(p.entry->index), why)) {
                failure = InTheWay(p, "cannot keep the file it replaces for an undo: " + why);
                break;
            }
            move.backup = staging.BackupFile(p.entry->index);
        }
        if (StepFails("place"))
            ec = std::make_error_code(std::errc::device_or_resource_busy);
        else
            fs::rename(staging.StagedFile(p.entry->index), destination, ec);
        move.placed = !ec;
        log.moves.push_back(std::move(move));
        if (ec) {
            // The reason is taken before the undo, whose own steps would overwrite it.
            failure = InTheWay(p, "cannot put it in place: " + ec.message());
            break;
        }
    }

    if (failure) {
        // Turned round first, so that a run killed during the undo is undone by the next start.
        journal.direction = InstallJournal::Direction::Undo;
        if (std::string error = WriteJournal(staging.Path(), journal); !error.empty()) {
            // Without a journal that says so, going back is not safe against a kill: the next
            // start finishes the install instead, which is whole too.
            failure.message += "; " + error;
            return failure;
        }
        log.Undo();
        FlushToDisk(target, {});
        RemoveJournal(staging.Path());
        return failure;
    }
    // Every placed file on the disk before the journal that could still finish them goes.
    std::vector<fs::path> placed;
    for (const Move& m : log.moves) placed.push_back(m.destination);
    if (std::string error = FlushToDisk(target, placed); !error.empty())
        return {kUnzipDiskFull, error};
    ReachStep("placed");
    if (std::string error = RemoveJournal(staging.Path()); !error.empty())
        return {kUnzipDiskFull, error};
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
