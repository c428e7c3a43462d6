#include "manifest.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace morvane::tools {

namespace {

std::vector<std::string> SplitAtTabs(std::string_view line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        fields.emplace_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

std::string Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// Writes text into 1-based columns first..first+width-1 of the line, cut to the width.
void PutColumns(std::string& line, size_t first, size_t width, std::string_view text) {
    line.replace(first - 1, std::min(width, text.size()), text.substr(0, width));
}

}  // namespace

std::vector<ManifestEntry> ParseManifest(std::string_view text) {
    std::vector<ManifestEntry> entries;
    size_t lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;

        const auto where = [&] { return "manifest.tsv line " + std::to_string(lineNumber); };
        std::vector<std::string> f = SplitAtTabs(line);
        if (f.size() < 4 || f.size() > 8)
            throw std::runtime_error(where() + ": expected 4 to 8 tab-separated fields, found " +
                                     std::to_string(f.size()));
        f.resize(8);
        ManifestEntry entry;
        entry.name = Trimmed(f[0]);
        entry.localFile = Trimmed(f[1]);
        entry.code = f[2];
        entry.date = Trimmed(f[3]);
        entry.time = Trimmed(f[4]);
        const std::string size = Trimmed(f[5]);
        if (!size.empty()) {
            std::int64_t value = 0;
            const auto [ptr, ec] = std::from_chars(size.data(), size.data() + size.size(), value);
            if (ec != std::errc() || ptr != size.data() + size.size() || value < 0)
                throw std::runtime_error(where() + ": the size \"" + size +
                                         "\" is not a number of bytes");
            entry.size = value;
        }
        entry.details = Trimmed(f[6]);
        entry.archive = Trimmed(f[7]);
        if (entry.name.empty()) throw std::runtime_error(where() + ": the package name is empty");
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<ManifestEntry> ReadManifest(const std::filesystem::path& folder) {
    std::ifstream in(folder / "manifest.tsv", std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseManifest(text.str());
}

std::string PackageCodeOf(std::string_view name) {
    std::string code;
    for (const char c : name)
        if (static_cast<unsigned char>(c) > 45) code += c;
    return code;
}

double CodeNumber(std::string_view code) {
    double value = 0;
    bool any = false;
    for (const char c : code) {
        if (c == ' ') continue;
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        any = true;
    }
    return any ? value : 0;
}

std::filesystem::path ArchiveOf(const std::filesystem::path& folder, const ManifestEntry& entry) {
    return folder / (entry.archive.empty() ? PackageCodeOf(entry.name) + ".zip" : entry.archive);
}

std::int64_t SizeOf(const std::filesystem::path& folder, const ManifestEntry& entry) {
    if (entry.size) return *entry.size;
    std::error_code ec;
    const auto size = std::filesystem::file_size(ArchiveOf(folder, entry), ec);
    return ec ? 0 : std::int64_t(size);
}

std::string ListRecordLine(const ManifestEntry& entry, std::int64_t size) {
    std::string line(129, ' ');
    PutColumns(line, 1, 49, entry.name);
    PutColumns(line, 51, 49, entry.localFile);
    PutColumns(line, 101, 3, entry.code);
    PutColumns(line, 104, 10, entry.date);
    const std::string digits = std::to_string(std::clamp<std::int64_t>(size, 0, 99999999));
    PutColumns(line, 122 - digits.size(), digits.size(), digits);
    PutColumns(line, 122, 8, entry.time);
    return line;
}

std::string ListReplyOf(const std::filesystem::path& folder,
                        const std::vector<ManifestEntry>& entries) {
    if (entries.empty()) return "NO";
    std::string reply;
    for (const ManifestEntry& entry : entries)
        reply += ListRecordLine(entry, SizeOf(folder, entry)) + "\r\n";
    return reply;
}

}  // namespace morvane::tools
