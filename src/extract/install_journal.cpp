#include "extract/install_journal.h"

#include <set>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/durable_files.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "morvane install journal 2";
// The form before the report code, the created folders and the removals were kept.
constexpr const char* kFirstHeader = "morvane install journal 1";

// Names may hold any byte but these few, which the journal's lines need.
std::string Escaped(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == '%' || c == 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> Unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// The staging folder's own names: a number for a staged file, "old-" and a number for a kept
// one. Nothing else is ever moved out of it.
bool IsDigits(const std::string& text) {
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool IsStagedName(const std::string& name) { return IsDigits(name); }

bool IsBackupName(const std::string& name) {
    return name.rfind("old-", 0) == 0 && IsDigits(name.substr(4));
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(separator, start);
        parts.push_back(line.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

std::optional<fs::path> PathBelow(const fs::path& folder, const std::string& relativeName) {
    if (relativeName.empty() || relativeName.size() > 4096) return std::nullopt;
    fs::path relative;
    for (const std::string& part : Split(relativeName, '/')) {
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        for (unsigned char c : part)
            if (c < 0x20 || c == '\\' || c == ':' || c == 0x7F) return std::nullopt;
        const std::u8string utf8(part.begin(), part.end());
        relative /= fs::path(utf8);
    }
    if (relative.has_root_name() || relative.has_root_directory()) return std::nullopt;
    return folder / relative;
}

std::filesystem::path StagedFilePath(const std::filesystem::path& staging,
                                     const std::string& stagedName) {
    const std::string subFolder = stagedName.empty() ? "0" : stagedName.substr(stagedName.size() - 1);
    return staging / subFolder / stagedName;
}

std::string JournalText(const InstallJournal& journal) {
    std::ostringstream out;
    out << kHeader << '\n';
    out << (journal.direction == InstallJournal::Direction::Forward ? "forward" : "undo") << '\n';
    out << "package\t" << Escaped(journal.package) << '\n';
    out << "code\t" << Escaped(journal.reportCode) << '\n';
    for (const std::string& folder : journal.createdFolders)
        out << "folder\t" << Escaped(folder) << '\n';
    for (const JournalEntry& e : journal.entries)
        out << "entry\t" << e.staged << '\t' << (e.backup.empty() ? "-" : e.backup) << '\t'
            << Escaped(e.relativeName) << '\n';
    for (const std::string& removal : journal.removals)
        out << "remove\t" << Escaped(removal) << '\n';
    // The count at the end tells a whole journal from one cut short.
    out << "end\t"
        << journal.createdFolders.size() + journal.entries.size() + journal.removals.size()
        << '\n';
    return out.str();
}

std::optional<InstallJournal> ParseJournal(const std::string& text, std::string& error) {
    if (text.empty() || text.back() != '\n') {
        error = "the journal does not end with its last line";
        return std::nullopt;
    }
    std::vector<std::string> lines = Split(text.substr(0, text.size() - 1), '\n');
    const bool first = !lines.empty() && lines[0] == kFirstHeader;
    // The header, the direction, the package (and now the code), the end line.
    const std::size_t head = first ? 3 : 4;
    if (lines.size() < head + 1 || (lines[0] != kHeader && !first)) {
        error = "the journal does not begin as a journal of this program";
        return std::nullopt;
    }
    InstallJournal journal;
    if (lines[1] == "forward") {
        journal.direction = InstallJournal::Direction::Forward;
    } else if (lines[1] == "undo") {
        journal.direction = InstallJournal::Direction::Undo;
    } else {
        error = "the journal names no direction";
        return std::nullopt;
    }
    const std::vector<std::string> package = Split(lines[2], '\t');
    std::optional<std::string> packageName =
        package.size() == 2 && package[0] == "package" ? Unescaped(package[1]) : std::nullopt;
    if (!packageName) {
        error = "the journal names no package";
        return std::nullopt;
    }
    journal.package = *packageName;
    if (!first) {
        const std::vector<std::string> code = Split(lines[3], '\t');
        std::optional<std::string> reportCode =
            code.size() == 2 && code[0] == "code" ? Unescaped(code[1]) : std::nullopt;
        if (!reportCode) {
            error = "the journal names no package code";
            return std::nullopt;
        }
        journal.reportCode = *reportCode;
    }
    const std::vector<std::string> end = Split(lines.back(), '\t');
    if (end.size() != 2 || end[0] != "end" || end[1] != std::to_string(lines.size() - head - 1)) {
        error = "the journal is cut short";
        return std::nullopt;
    }
    // A journal this program writes names each staged file, each place and each folder once.
    std::set<std::string> staged;
    std::set<std::string> places;
    std::set<std::string> folders;
    std::set<std::string> removals;
    for (std::size_t i = head; i + 1 < lines.size(); ++i) {
        const std::vector<std::string> fields = Split(lines[i], '\t');
        const std::string kind = fields.empty() ? std::string() : fields[0];
        std::optional<std::string> name;
        bool sound = false;
        if (kind == "entry" && fields.size() == 4) {
            name = Unescaped(fields[3]);
            sound = name && IsStagedName(fields[1]) &&
                    (fields[2] == "-" || (IsBackupName(fields[2]) && fields[2] == "old-" + fields[1])) &&
                    PathBelow(fs::path("x"), *name) && staged.insert(fields[1]).second &&
                    places.insert(*name).second;
            if (sound)
                journal.entries.push_back(
                    {fields[1], fields[2] == "-" ? std::string() : fields[2], *name});
        } else if (!first && (kind == "folder" || kind == "remove") && fields.size() == 2) {
            name = Unescaped(fields[1]);
            std::set<std::string>& seen = kind == "folder" ? folders : removals;
            sound = name && PathBelow(fs::path("x"), *name) && seen.insert(*name).second;
            if (sound)
                (kind == "folder" ? journal.createdFolders : journal.removals).push_back(*name);
        }
        if (!sound) {
            error = "line " + std::to_string(i + 1) + " of the journal is not a sound entry";
            return std::nullopt;
        }
    }
    return journal;
}

namespace {

// Writes the journal new under a name of its own and renames it to name, so that name holds
// either the journal before or the one after.
std::string WriteJournalAs(const fs::path& stagingFolder, const char* name,
                           const InstallJournal& journal) {
    const fs::path fresh = stagingFolder / ("journal-" + UnguessableName());
    if (std::string error = WriteNewFile(fresh, JournalText(journal)); !error.empty())
        return "cannot write the install journal: " + error;
    std::error_code ec;
    fs::rename(fresh, stagingFolder / name, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(fresh, ignored);
        return "cannot put the install journal in place: " + ec.message();
    }
    if (std::string error = FlushFolder(stagingFolder); !error.empty())
        return "cannot bring the install journal to the disk: " + error;
    return {};
}

// Why the folder is not a real one of this program's: empty when it is. ownerOnly asks that
// nobody but the owner may even look into it; otherwise that nobody else may write there.
std::string ForeignFolderReason(const fs::path& folder, bool ownerOnly) {
#ifdef _WIN32
    (void)ownerOnly;
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "it cannot be looked at";
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a link";
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return "it is not a folder";
    return {};
#else
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return "it cannot be looked at";
    if (S_ISLNK(info.st_mode)) return "it is a link";
    if (!S_ISDIR(info.st_mode)) return "it is not a folder";
    if (info.st_uid != geteuid()) return "it belongs to another user";
    if (ownerOnly ? (info.st_mode & 07777) != 0700 : (info.st_mode & 022) != 0)
        return "it is open to others";
    return {};
#endif
}

// Every folder between folder and the end of relative (the last part excluded) is a real
// folder, none of them a link.
bool ThroughRealFolders(const fs::path& folder, const fs::path& relative) {
    fs::path current = folder;
    const fs::path parent = relative.parent_path();
    for (const fs::path& part : parent) {
        current /= part;
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(current, ec))) return false;
    }
    return true;
}

}  // namespace

std::string WriteJournal(const fs::path& stagingFolder, const InstallJournal& journal) {
    return WriteJournalAs(stagingFolder, kJournalFileName, journal);
}

std::string PrepareUndoJournal(const fs::path& stagingFolder, InstallJournal journal) {
    journal.direction = InstallJournal::Direction::Undo;
    return WriteJournalAs(stagingFolder, kUndoJournalFileName, journal);
}

std::string TurnJournalRound(const fs::path& stagingFolder) {
    std::error_code ec;
    fs::rename(stagingFolder / kUndoJournalFileName, stagingFolder / kJournalFileName, ec);
    if (ec) return "cannot turn the install journal round: " + ec.message();
    if (std::string error = FlushFolder(stagingFolder); !error.empty())
        return "cannot bring the install journal to the disk: " + error;
    return {};
}

std::string CreateStagingFolder(const fs::path& upgradeFolder) {
    const fs::path staging = upgradeFolder / kStagingFolderName;
    std::error_code ec;
    // Fails when anything at all is there by now: the folder is this extraction's own.
    if (!fs::create_directory(staging, ec) || ec)
        return "cannot create the staging folder: " + (ec ? ec.message() : std::string("it exists"));
    std::string error;
    fs::permissions(staging, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) error = "cannot make the staging folder its owner's alone: " + ec.message();
    for (std::size_t sub = 0; sub < kStagingSubFolders && error.empty(); ++sub) {
        const fs::path folder = staging / std::to_string(sub);
        if (!fs::create_directory(folder, ec) || ec)
            error = "cannot create the staging folder: " +
                    (ec ? ec.message() : std::string("it exists"));
        else
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (error.empty() && ec)
            error = "cannot make the staging folder its owner's alone: " + ec.message();
    }
    // What this call made goes again: a half-made folder is nobody's.
    if (!error.empty()) fs::remove_all(staging, ec);
    return error;
}

std::string ForeignStagingReason(const fs::path& stagingFolder) {
    if (std::string why = ForeignFolderReason(stagingFolder, true); !why.empty()) return why;
    for (std::size_t sub = 0; sub < kStagingSubFolders; ++sub) {
        const fs::path folder = stagingFolder / std::to_string(sub);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(folder, ec))) continue;
        if (std::string why = ForeignFolderReason(folder, false); !why.empty())
            return "its sub-folder \"" + std::to_string(sub) + "\": " + why;
    }
    return {};
}

std::vector<std::string> RemoveListedFiles(const fs::path& upgradeFolder,
                                           const InstallJournal& journal) {
    std::vector<std::string> removed;
    for (const std::string& name : journal.removals) {
        const std::optional<fs::path> path = PathBelow(upgradeFolder, name);
        if (!path || !ThroughRealFolders(upgradeFolder, path->lexically_relative(upgradeFolder)))
            continue;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(*path, ec);
        if (!fs::is_regular_file(status) && !fs::is_symlink(status)) continue;
        // The very file an entry went to (on Windows, a name in other letter case too) stays.
        bool supplied = false;
        for (const JournalEntry& e : journal.entries) {
            if (supplied) break;
            const std::optional<fs::path> destination = PathBelow(upgradeFolder, e.relativeName);
            supplied = destination && fs::equivalent(*path, *destination, ec);
        }
        if (supplied) continue;
        fs::remove(*path, ec);
        if (!ec) removed.push_back(name);
    }
    return removed;
}

std::string RemoveStagingFolder(const fs::path& upgradeFolder) {
    const fs::path staging = upgradeFolder / kStagingFolderName;
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (!ec) return {};
    const fs::path removed = upgradeFolder / kRemovedFolderName;
    std::error_code ignored;
    if (!fs::is_directory(fs::symlink_status(removed, ignored))) {
        fs::remove(removed, ignored);
        fs::create_directory(removed, ignored);
    }
    std::vector<fs::path> left;
    for (fs::recursive_directory_iterator it(staging, ignored), end; !ignored && it != end;
         it.increment(ignored))
        if (!it->is_directory()) left.push_back(it->path());
    for (const fs::path& file : left) fs::rename(file, removed / UnguessableName(), ignored);
    ec.clear();
    fs::remove_all(staging, ec);
    return ec ? "cannot remove the staging folder: " + ec.message() : std::string();
}

std::string RemoveJournal(const fs::path& stagingFolder) {
    std::error_code ec;
    fs::remove(stagingFolder / kJournalFileName, ec);
    if (ec) return "cannot remove the install journal: " + ec.message();
    if (std::string error = FlushFolder(stagingFolder); !error.empty())
        return "cannot bring the removal of the install journal to the disk: " + error;
    return {};
}

}  // namespace morvane
