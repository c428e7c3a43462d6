#include "extract/install_journal.h"

#include <sstream>

#include "core/durable_files.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "morvane install journal 1";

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
    for (const JournalEntry& e : journal.entries)
        out << "entry\t" << e.staged << '\t' << (e.backup.empty() ? "-" : e.backup) << '\t'
            << Escaped(e.relativeName) << '\n';
    // The count at the end tells a whole journal from one cut short.
    out << "end\t" << journal.entries.size() << '\n';
    return out.str();
}

std::optional<InstallJournal> ParseJournal(const std::string& text, std::string& error) {
    if (text.empty() || text.back() != '\n') {
        error = "the journal does not end with its last line";
        return std::nullopt;
    }
    std::vector<std::string> lines = Split(text.substr(0, text.size() - 1), '\n');
    if (lines.size() < 4 || lines[0] != kHeader) {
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
    const std::vector<std::string> end = Split(lines.back(), '\t');
    if (end.size() != 2 || end[0] != "end" || end[1] != std::to_string(lines.size() - 4)) {
        error = "the journal is cut short";
        return std::nullopt;
    }
    for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
        const std::vector<std::string> fields = Split(lines[i], '\t');
        std::optional<std::string> relative =
            fields.size() == 4 && fields[0] == "entry" ? Unescaped(fields[3]) : std::nullopt;
        if (!relative || !IsStagedName(fields[1]) ||
            (fields[2] != "-" && !IsBackupName(fields[2])) || !PathBelow(fs::path("x"), *relative)) {
            error = "line " + std::to_string(i + 1) + " of the journal is not a sound entry";
            return std::nullopt;
        }
        journal.entries.push_back({fields[1], fields[2] == "-" ? std::string() : fields[2],
                                   *relative});
    }
    return journal;
}

std::string WriteJournal(const fs::path& stagingFolder, const InstallJournal& journal) {
    const fs::path fresh = stagingFolder / ("journal-" + UnguessableName());
    if (std::string error = WriteNewFile(fresh, JournalText(journal)); !error.empty())
        return "cannot write the install journal: " + error;
    std::error_code ec;
    fs::rename(fresh, stagingFolder / kJournalFileName, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(fresh, ignored);
        return "cannot put the install journal in place: " + ec.message();
    }
    if (std::string error = FlushFolder(stagingFolder); !error.empty())
        return "cannot bring the install journal to the disk: " + error;
    return {};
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
