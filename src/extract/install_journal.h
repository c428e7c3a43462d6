#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The journal of one install's moves into place: written in the staging folder and brought to
// the disk before the first staged file is moved, so that a run killed among the moves can be
// finished by the next start. While it says Forward, every staged file is to go into place;
// once a move has failed it says Undo, and every replaced file is to come back.
inline constexpr const char* kJournalFileName = "journal";

// The same journal turned round (saying Undo), written beside it before the first move: a
// move that fails on a full disk can still turn the install round, since putting this file
// over the journal takes no new file and no new space.
inline constexpr const char* kUndoJournalFileName = "journal.undo";

// The hidden folder inside the upgrade folder where an install writes its entries before any
// of them is moved into place, and keeps the files they replace until all are in place. Inside
// the upgrade folder so that every move is a rename on the same volume.
inline constexpr const char* kStagingFolderName = ".morvane-staging";

// Where replaced files go that cannot be removed at the end of an install (on Windows, a
// program still running from its file): a later run removes them.
inline constexpr const char* kRemovedFolderName = ".morvane-removed";

// The staged files are spread over sub-folders of the staging folder, by the last digit of
// their name: a folder takes one new file at a time, so writers on several threads would
// otherwise wait for each other there.
inline constexpr std::size_t kStagingSubFolders = 10;

// Where the staged file of this name (the entry's position in the archive, in digits) lies.
std::filesystem::path StagedFilePath(const std::filesystem::path& staging,
                                     const std::string& stagedName);

struct JournalEntry {
    std::string staged;        // the staged file's name in the staging folder
    std::string backup;        // where the file it replaces is kept; empty when there was none
    std::string relativeName;  // UTF-8 below the upgrade folder, "/" between folders
};

struct InstallJournal {
    enum class Direction { Forward, Undo };
    Direction direction = Direction::Forward;
    std::string package{};  // the archive's name, for the record
    std::vector<JournalEntry> entries{};
    // The package's code as the install report names it, so that an install the next start
    // finishes is reported too; empty when none is to be sent.
    std::string reportCode{};
    // The folders the install creates (UTF-8 below the upgrade folder), the shallowest first:
    // an undo removes them again.
    std::vector<std::string> createdFolders{};
    // The files that go once every entry is in place (the package's old program file), unless
    // one of the entries put its new file there.
    std::vector<std::string> removals{};
};

// The journal as the text stored in its file.
std::string JournalText(const InstallJournal& journal);

// Reads a journal's text, of this form or of the earlier one (which had no report code, no
// folders and no removals). Empty, with why in error, unless it is whole, every name in it
// stays inside the folders it names, and no file or place is named twice: a damaged or forged
// journal is never acted on.
std::optional<InstallJournal> ParseJournal(const std::string& text, std::string& error);

// Writes the journal into the staging folder under kJournalFileName, replacing the one there
// in one step, and brings it to the disk. Empty on success, otherwise why not.
std::string WriteJournal(const std::filesystem::path& stagingFolder, const InstallJournal& journal);

// Writes the journal turned round (saying Undo) under kUndoJournalFileName, ready for
// TurnJournalRound. Empty on success, otherwise why not.
std::string PrepareUndoJournal(const std::filesystem::path& stagingFolder, InstallJournal journal);

// Puts the prepared undo journal in the journal's place, in one step that needs no space, and
// brings that to the disk. Empty on success, otherwise why not.
std::string TurnJournalRound(const std::filesystem::path& stagingFolder);

// Removes the journal and brings its removal to the disk. Empty on success, otherwise why not.
std::string RemoveJournal(const std::filesystem::path& stagingFolder);

// Creates the staging folder of upgradeFolder new (failing when anything is there), open to
// its owner alone, with its sub-folders. Empty on success, otherwise why not.
std::string CreateStagingFolder(const std::filesystem::path& upgradeFolder);

// Why the staging folder is not one this program made: a link, not a folder, another owner,
// open to others, or a sub-folder that is any of these. Empty when it is this program's own.
std::string ForeignStagingReason(const std::filesystem::path& stagingFolder);

// Removes the journal's removals from upgradeFolder, as the install does once every entry is
// in place: each only through real folders, only a file or a link, and only when no entry of
// the journal put its file there. Returns the names removed.
std::vector<std::string> RemoveListedFiles(const std::filesystem::path& upgradeFolder,
                                           const InstallJournal& journal);

// Removes the staging folder of upgradeFolder with everything in it. A file that cannot be
// removed (on Windows, a replaced program still running) is moved into kRemovedFolderName for
// a later run. Empty on success, otherwise why not.
std::string RemoveStagingFolder(const std::filesystem::path& upgradeFolder);

// The relative name as a path below folder; empty when the name could lead elsewhere (an
// absolute name, a drive, "." or "..", a backslash, a colon, a control byte).
std::optional<std::filesystem::path> PathBelow(const std::filesystem::path& folder,
                                               const std::string& relativeName);

}  // namespace morvane
