#include "extract/install_recovery.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/durable_files.h"
#include "core/test_hooks.h"
#include "extract/install_journal.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kLargestJournal = 256u << 20;

std::string Shown(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The journal's text, read only from a regular file and never through a link.
std::optional<std::string> ReadSmallFile(const fs::path& file) {
#ifdef _WIN32
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size > kLargestJournal) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
#else
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> text;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uintmax_t>(info.st_size) <= kLargestJournal) {
        text.emplace();
        char buffer[65536];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 || text->size() > kLargestJournal) {
                text.reset();
                break;
            }
            if (got == 0) break;
            text->append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return text;
#endif
}

// The folders between upgradeFolder and destination are real folders, created where missing;
// a link or a file among them would lead elsewhere. Empty on success, otherwise why not.
std::string EnsureRealFolders(const fs::path& upgradeFolder, const fs::path& destination) {
    fs::path current = upgradeFolder;
    const fs::path relative = destination.lexically_relative(upgradeFolder).parent_path();
    for (const fs::path& part : relative) {
        current /= part;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(current, ec);
        if (fs::is_directory(status)) continue;
        if (fs::exists(status)) return "\"" + Shown(current) + "\" is not a folder";
        if (!fs::create_directory(current, ec) || ec)
            return "cannot create the folder \"" + Shown(current) + "\": " + ec.message();
    }
    return {};
}

// Every folder between upgradeFolder and path is a real folder; nothing is created.
bool RealFoldersOnTheWay(const fs::path& upgradeFolder, const fs::path& path) {
    fs::path current = upgradeFolder;
    for (const fs::path& part : path.lexically_relative(upgradeFolder).parent_path()) {
        current /= part;
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(current, ec))) return false;
    }
    return true;
}

struct Tally {
    std::size_t moved = 0;    // forward: moved into place; back: replaced files put back
    std::size_t removed = 0;  // back: files the install had added, removed
    std::size_t folders = 0;  // back: folders the install had created, removed
    std::size_t already = 0;  // in place, or back, already
};

std::string Forward(const fs::path& upgradeFolder, const fs::path& staging,
                    const InstallJournal& journal, Tally& tally,
                    std::vector<fs::path>& touched) {
    for (const JournalEntry& e : journal.entries) {
        ReachStep("recover-place");
        const fs::path staged = StagedFilePath(staging, e.staged);
        const fs::path destination = *PathBelow(upgradeFolder, e.relativeName);
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(staged, ec);
        if (!fs::exists(status)) {
            ++tally.already;
            continue;
        }
        if (!fs::is_regular_file(status)) return "\"" + Shown(staged) + "\" is not a file";
        if (std::string error = EnsureRealFolders(upgradeFolder, destination); !error.empty())
            return error;
        if (fs::is_directory(fs::symlink_status(destination, ec)))
            return "a folder is where \"" + Shown(destination) + "\" goes";
        fs::rename(staged, destination, ec);
        if (ec) return "cannot put \"" + Shown(destination) + "\" in place: " + ec.message();
        touched.push_back(destination);
        ++tally.moved;
    }
    return {};
}

std::string Undo(const fs::path& upgradeFolder, const fs::path& staging,
                 const InstallJournal& journal, Tally& tally, std::vector<fs::path>& touched) {
    for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
        ReachStep("recover-undo");
        const fs::path destination = *PathBelow(upgradeFolder, it->relativeName);
        std::error_code ec;
        // A file that turned up at the destination after the journal was written is kept
        // under the staging folder's name for that entry's replaced file all the same.
        const fs::path unlisted = staging / ("old-" + it->staged);
        if (it->backup.empty() && fs::exists(fs::symlink_status(unlisted, ec))) {
            if (std::string error = EnsureRealFolders(upgradeFolder, destination); !error.empty())
                return error;
            fs::rename(unlisted, destination, ec);
            if (ec) return "cannot put \"" + Shown(destination) + "\" back: " + ec.message();
            touched.push_back(destination);
            ++tally.moved;
            continue;
        }
        if (!it->backup.empty()) {
            const fs::path backup = staging / it->backup;
            const fs::file_status status = fs::symlink_status(backup, ec);
            if (!fs::exists(status)) {
                ++tally.already;
                continue;
            }
            if (!fs::is_regular_file(status) && !fs::is_symlink(status))
                return "\"" + Shown(backup) + "\" is not a file";
            if (std::string error = EnsureRealFolders(upgradeFolder, destination); !error.empty())
                return error;
            fs::rename(backup, destination, ec);
            if (ec) return "cannot put \"" + Shown(destination) + "\" back: " + ec.message();
            touched.push_back(destination);
            ++tally.moved;
            continue;
        }
        // A file the install added: it goes once its staged copy has been moved, and only
        // through real folders.
        if (fs::exists(fs::symlink_status(StagedFilePath(staging, it->staged), ec))) {
            ++tally.already;
            continue;
        }
        if (!RealFoldersOnTheWay(upgradeFolder, destination)) {
            ++tally.already;
            continue;
        }
        const fs::file_status status = fs::symlink_status(destination, ec);
        if (fs::is_regular_file(status) || fs::is_symlink(status)) {
            fs::remove(destination, ec);
            if (ec) return "cannot remove \"" + Shown(destination) + "\": " + ec.message();
            // Nothing of it to bring to the disk but its folder's entry, which the flush of
            // the whole folder takes.
            ++tally.removed;
        } else {
            ++tally.already;
        }
    }
    // Then the folders it created, the deepest first, each only while it is an empty real
    // folder reached through real folders: one that holds anything now is not the install's.
    for (auto it = journal.createdFolders.rbegin(); it != journal.createdFolders.rend(); ++it) {
        const fs::path folder = *PathBelow(upgradeFolder, *it);
        if (!RealFoldersOnTheWay(upgradeFolder, folder)) continue;
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;
        if (fs::remove(folder, ec) && !ec) ++tally.folders;
    }
    return {};
}

void EmptyRemovedFolder(const fs::path& upgradeFolder) {
    const fs::path removed = upgradeFolder / kRemovedFolderName;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(removed, ec))) return;
    // Each file by itself: one still held open stays for a later run, the others go.
    for (fs::directory_iterator it(removed, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
    std::error_code ignored;
    fs::remove(removed, ignored);
}

constexpr const char* kDamagedPrefix = "-damaged-";

bool IsDamagedName(const fs::path& name) {
    const std::string prefix = std::string(kStagingFolderName) + kDamagedPrefix;
    const std::u8string text = name.u8string();
    return std::string(text.begin(), text.end()).rfind(prefix, 0) == 0;
}

// Of the staging folders set aside, only the newest stays: keep, when given, or else the one
// changed last. Returns how many were removed.
std::size_t RemoveOlderDamagedFolders(const fs::path& upgradeFolder, const fs::path& keep) {
    std::vector<fs::path> damaged;
    std::error_code ec;
    for (fs::directory_iterator it(upgradeFolder, ec), end; !ec && it != end; it.increment(ec))
        if (IsDamagedName(it->path().filename())) damaged.push_back(it->path());
    fs::path newest = keep;
    if (newest.empty()) {
        fs::file_time_type newestTime = fs::file_time_type::min();
        for (const fs::path& folder : damaged) {
            std::error_code timeError;
            const fs::file_time_type time = fs::last_write_time(folder, timeError);
            if (newest.empty() || (!timeError && time > newestTime)) {
                newest = folder;
                newestTime = timeError ? newestTime : time;
            }
        }
    }
    std::size_t removed = 0;
    for (const fs::path& folder : damaged) {
        if (folder == newest) continue;
        // remove_all takes a link itself away and never follows one inside.
        std::error_code removeError;
        fs::remove_all(folder, removeError);
        if (!removeError) ++removed;
    }
    return removed;
}

// Sets the staging folder aside, untouched, for someone to look at; the next install gets a
// staging folder of its own.
void SetAside(const fs::path& upgradeFolder, const fs::path& staging, const std::string& why,
              RecoveryOutcome& outcome) {
    const fs::path aside =
        upgradeFolder / (std::string(kStagingFolderName) + kDamagedPrefix + UnguessableName());
    std::error_code ec;
    fs::rename(staging, aside, ec);
    std::string line = "The staging folder \"" + Shown(staging) + "\" is not acted on: " + why;
    if (ec) {
        line += "; it could not be set aside: " + ec.message();
    } else {
        line += "; the folder is kept as \"" + Shown(aside) + "\"";
        if (const std::size_t removed = RemoveOlderDamagedFolders(upgradeFolder, aside))
            line += ", and " + std::to_string(removed) + " set aside before were removed";
    }
    outcome.record.push_back(line);
    outcome.finished = !ec;
}

}  // namespace

RecoveryOutcome RecoverInterruptedInstall(const fs::path& upgradeFolder) {
    RecoveryOutcome outcome;
    EmptyRemovedFolder(upgradeFolder);
    const fs::path staging = upgradeFolder / kStagingFolderName;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(staging, ec);
    if (!fs::exists(status)) {
        // Left by an earlier version of the program, which kept every one.
        if (const std::size_t removed = RemoveOlderDamagedFolders(upgradeFolder, {}))
            outcome.record.push_back("Removed " + std::to_string(removed) +
                                     " staging folders set aside before the newest one");
        return outcome;
    }
    if (!fs::is_directory(status)) {
        // Never a folder of this program's: remove() takes the link or file itself away.
        fs::remove(staging, ec);
        outcome.record.push_back("Removed \"" + Shown(staging) +
                                 "\", which was not a staging folder" +
                                 (ec ? " (failed: " + ec.message() + ")" : std::string()));
        outcome.finished = !ec;
        return outcome;
    }
    if (std::string why = ForeignStagingReason(staging); !why.empty()) {
        SetAside(upgradeFolder, staging, "it is not a staging folder of this program's: " + why,
                 outcome);
        return outcome;
    }

    const fs::path journalFile = staging / kJournalFileName;
    const fs::file_status journalStatus = fs::symlink_status(journalFile, ec);
    if (!fs::exists(journalStatus)) {
        const std::string error = RemoveStagingFolder(upgradeFolder);
        outcome.record.push_back(
            "Removed a staging folder left without a journal: no install was among its moves" +
            (error.empty() ? std::string() : " (failed: " + error + ")"));
        outcome.finished = error.empty();
        return outcome;
    }

    std::string why = "it is not a file";
    std::optional<InstallJournal> journal;
    if (fs::is_regular_file(journalStatus)) {
        const std::optional<std::string> text = ReadSmallFile(journalFile);
        why = "it cannot be read";
        if (text) journal = ParseJournal(*text, why);
    }
    if (!journal) {
        SetAside(upgradeFolder, staging, "its install journal " + why, outcome);
        return outcome;
    }

    const bool forward = journal->direction == InstallJournal::Direction::Forward;
    Tally tally;
    std::vector<fs::path> touched;
    std::string error = forward ? Forward(upgradeFolder, staging, *journal, tally, touched)
                                : Undo(upgradeFolder, staging, *journal, tally, touched);
    // Forward, what the install removes once every entry is in place goes now, as it would
    // have then; its removal reaches the disk with the moves.
    std::vector<std::string> removed;
    if (error.empty() && forward) removed = RemoveListedFiles(upgradeFolder, *journal);
    if (error.empty()) error = FlushToDisk(upgradeFolder, touched);
    if (error.empty()) error = RemoveJournal(staging);
    const std::string what =
        forward ? "The install of " + journal->package + " that a run left among its moves"
                : "The install of " + journal->package + " that a run left while undoing it";
    if (!error.empty()) {
        outcome.record.push_back(what + " could not be finished: " + error +
                                 "; its staging folder is kept for the next run");
        outcome.finished = false;
        return outcome;
    }
    if (forward) outcome.installedCode = journal->reportCode;
    ReachStep("recover-clean-up");
    error = RemoveStagingFolder(upgradeFolder);
    std::string done;
    if (forward) {
        done = " was finished: " + std::to_string(tally.moved) + " files moved into place, " +
               std::to_string(tally.already) + " were in place already";
        for (const std::string& name : removed) done += "; removed \"" + name + "\"";
    } else {
        done = " was undone: " + std::to_string(tally.moved) + " replaced files put back, " +
               std::to_string(tally.removed) + " files it had added removed, " +
               std::to_string(tally.folders) + " folders it had created removed, " +
               std::to_string(tally.already) + " were as before already";
    }
    outcome.record.push_back(what + done + (error.empty() ? std::string() : "; " + error));
    return outcome;
}

}  // namespace morvane
