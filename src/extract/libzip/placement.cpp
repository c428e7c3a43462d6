#include "extract/libzip/placement.h"

#include <optional>
#include <set>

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
    fs::path staged;
    fs::path destination;
    std::optional<fs::path> backup;
    bool placed = false;  // the staged file got to the destination
};

// What the moves have done so far, and their undo.
struct MoveLog {
    std::vector<Move> moves;
    std::vector<fs::path> created;

    // Puts every replaced file back and removes the files added, the last move first, then
    // the folders created.
    void Undo() {
        for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
            ReachStep("undo");
            std::error_code ec;
            if (it->backup)
                fs::rename(*it->backup, it->destination, ec);
            else if (it->placed)
                fs::remove(it->destination, ec);
        }
        RemoveCreatedFolders(created);
    }
};

// The folders below target that the moves need and that are not there now, the shallowest
// first, relative to target.
std::vector<fs::path> MissingFolders(const fs::path& target, const std::vector<PlannedEntry>& plan) {
    std::vector<fs::path> missing;
    std::set<fs::path> seen;
    for (const PlannedEntry& p : plan) {
        if (p.keep) continue;
        const fs::path folder = p.entry->directory ? p.relative : p.relative.parent_path();
        fs::path relative;
        for (const fs::path& part : folder) {
            relative /= part;
            if (seen.count(relative)) continue;
            std::error_code ec;
            if (fs::exists(fs::symlink_status(target / relative, ec))) continue;
            seen.insert(relative);
            missing.push_back(relative);
        }
    }
    return missing;
}

std::string JournalName(const fs::path& relative) {
    const std::u8string text = relative.generic_u8string();
    return std::string(text.begin(), text.end());
}

// The journal of these moves: each entry's staged file, the file it replaces, its place; the
// folders the moves create and the files that go after them.
InstallJournal JournalOf(const fs::path& target, const std::vector<PlannedEntry>& plan,
                         const InstallRecord& record) {
    InstallJournal journal;
    journal.package = record.package;
    journal.reportCode = record.reportCode;
    journal.removals = record.removals;
    for (const fs::path& folder : MissingFolders(target, plan))
        journal.createdFolders.push_back(JournalName(folder));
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
                         const StagingFolder& staging, const InstallRecord& record) {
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

    // Both journals on the disk before anything in target changes: the one that finishes the
    // install, and the one that undoes it, which a failed move puts in its place without
    // needing a new file or any space on a disk that may be full by then.
    const InstallJournal journal = JournalOf(target, plan, record);
    if (std::string error = PrepareUndoJournal(staging.Path(), journal); !error.empty())
        return {kUnzipDiskFull, error};
    if (std::string error = WriteJournal(staging.Path(), journal); !error.empty())
        return {kUnzipDiskFull, error};
    ReachStep("journal");

    MoveLog log;
    UnzipError failure;
    // What an undo needs is made before the first move: the folders the moves go into, and a
    // second name (or a copy) of every file they replace.
    for (const PlannedEntry& p : plan) {
        if (p.keep) continue;
        const fs::path folder = p.entry->directory ? p.relative : p.relative.parent_path();
        if (UnzipError error = CreateFolders(target, folder, log.created)) {
            error.message = "entry \"" + PrintableName(p.entry->name) + "\": " + error.message;
            failure = error;
            break;
        }
    }
    for (const PlannedEntry& p : plan) {
        if (failure) break;
        if (p.keep || p.entry->directory) continue;
        const fs::path destination = target / p.relative;
        std::error_code ec;
        // Looked at again: the disk may have changed while the entries were unpacked.
        const fs::file_status status = fs::symlink_status(destination, ec);
        if (fs::is_directory(status)) {
            failure = InTheWay(p, "a folder is where its file goes");
            break;
        }
        Move move{staging.StagedFile(p.entry->index), destination, std::nullopt, false};
        if (fs::exists(status)) {
            std::string why;
            if (!KeepForUndo(destination, status, staging.BackupFile(p.entry->index), why)) {
                failure = InTheWay(p, "cannot keep the file it replaces for an undo: " + why);
                break;
            }
            move.backup = staging.BackupFile(p.entry->index);
        }
        log.moves.push_back(std::move(move));
    }

    std::size_t next = 0;
    for (const PlannedEntry& p : plan) {
        if (failure) break;
        if (p.keep || p.entry->directory) continue;
        ReachStep("place");
        Move& move = log.moves[next++];
        std::error_code ec;
        if (StepFails("place"))
            ec = std::make_error_code(std::errc::device_or_resource_busy);
        else
            fs::rename(move.staged, move.destination, ec);
        move.placed = !ec;
        if (ec) {
            // The reason is taken before the undo, whose own steps would overwrite it.
            failure = InTheWay(p, "cannot put it in place: " + ec.message());
            break;
        }
    }

    if (failure) {
        // Turned round first, so that a run killed during the undo is undone by the next start.
        if (std::string error = TurnJournalRound(staging.Path()); !error.empty()) {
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
    // The old program file goes while the journal still says so: a run killed here leaves it
    // to the next start, which removes it as this would.
    if (!RemoveListedFiles(target, journal).empty()) {
        if (std::string error = FlushToDisk(target, {}); !error.empty())
            return {kUnzipDiskFull, error};
    }
    ReachStep("removed");
    if (std::string error = RemoveJournal(staging.Path()); !error.empty())
        return {kUnzipDiskFull, error};
    return {};
}

std::vector<std::string> ObsoleteNames(const std::vector<std::string>& obsolete) {
    std::vector<std::string> names;
    for (const std::string& text : obsolete) {
        const std::string name = Cp1252ToUtf8(text);
        if (UnsafeNameReason(name, name).empty() && PathBelow(fs::path("x"), name))
            names.push_back(name);
    }
    return names;
}

}  // namespace morvane
