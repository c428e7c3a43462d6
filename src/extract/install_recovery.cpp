#include "extract/install_recovery.h"

#include <fstream>
#include <iterator>
#include <optional>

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

std::optional<std::string> ReadSmallFile(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size > kLargestJournal) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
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

struct Tally {
    std::size_t moved = 0;
    std::size_t already = 0;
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
        if (!EnsureRealFolders(upgradeFolder, destination).empty()) continue;
        const fs::file_status status = fs::symlink_status(destination, ec);
        if (fs::is_regular_file(status) || fs::is_symlink(status)) {
            fs::remove(destination, ec);
            if (ec) return "cannot remove \"" + Shown(destination) + "\": " + ec.message();
            // Nothing of it to bring to the disk but its folder's entry, which the flush of
            // the whole folder takes.
            ++tally.moved;
        }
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

}  // namespace

RecoveryOutcome RecoverInterruptedInstall(const fs::path& upgradeFolder) {
    RecoveryOutcome outcome;
    EmptyRemovedFolder(upgradeFolder);
    const fs::path staging = upgradeFolder / kStagingFolderName;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(staging, ec);
    if (!fs::exists(status)) return outcome;
    if (!fs::is_directory(status)) {
        // Never a folder of this program's: remove() takes the link or file itself away.
        fs::remove(staging, ec);
        outcome.record.push_back("Removed \"" + Shown(staging) +
                                 "\", which was not a staging folder" +
                                 (ec ? " (failed: " + ec.message() + ")" : std::string()));
        outcome.finished = !ec;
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
        const fs::path aside = upgradeFolder / (std::string(kStagingFolderName) + "-damaged-" +
                                                UnguessableName());
        fs::rename(staging, aside, ec);
        outcome.record.push_back("The install journal in \"" + Shown(staging) +
                                 "\" is not acted on: " + why + "; the folder is kept as \"" +
                                 Shown(aside) + "\"" +
                                 (ec ? " (failed: " + ec.message() + ")" : std::string()));
        outcome.finished = !ec;
        return outcome;
    }

    const bool forward = journal->direction == InstallJournal::Direction::Forward;
    Tally tally;
    std::vector<fs::path> touched;
    std::string error = forward ? Forward(upgradeFolder, staging, *journal, tally, touched)
                                : Undo(upgradeFolder, staging, *journal, tally, touched);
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
    ReachStep("recover-clean-up");
    error = RemoveStagingFolder(upgradeFolder);
    outcome.record.push_back(
        what + (forward ? " was finished: " + std::to_string(tally.moved) +
                              " files moved into place, " + std::to_string(tally.already) +
                              " were in place already"
                        : " was undone: " + std::to_string(tally.moved) + " files put back, " +
                              std::to_string(tally.already) + " were back already") +
        (error.empty() ? std::string() : "; " + error));
    return outcome;
}

}  // namespace morvane
