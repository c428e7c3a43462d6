#include "service/archive_rebuild.h"

#include <sstream>
#include <system_error>

#include "service/record_text.h"
#include "service/resume_rules.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordMagic = "morvane rebuild 1";
constexpr std::uintmax_t kMaxRecordBytes = 4 * 1024 * 1024;

fs::path WithSuffix(const fs::path& target, const char* suffix) {
    fs::path p = target;
    p += suffix;
    return p;
}

// True when nothing but a plain file of one name is at path, or nothing at all; a link or a
// special file there is removed by its own name. False for a folder, which is left alone.
bool ClearForFile(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (!fs::exists(st)) return true;
    if (fs::is_directory(st)) return false;
    if (fs::is_regular_file(st) && fs::hard_link_count(path, ec) == 1) return true;
    fs::remove(path, ec);
    return !fs::exists(fs::symlink_status(path, ec));
}

std::optional<std::string> ReadSmallFile(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || fs::file_size(path, ec) > kMaxRecordBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string FormatRebuildRecord(const RebuildRecord& r) {
    std::string out = std::string(kRecordMagic) + "\n" + r.url + "\n" + r.validator + "\n" +
                      std::to_string(r.total) + "\n";
    for (const ByteSpan& s : r.done.Spans())
        out += std::to_string(s.first) + " " + std::to_string(s.length) + "\n";
    return out;
}

std::optional<RebuildRecord> ParseRebuildRecord(std::string_view text) {
    std::string_view magic, url, validator, total, line;
    if (!NextLine(text, magic) || magic != kRecordMagic || !NextLine(text, url) ||
        !NextLine(text, validator) || !NextLine(text, total))
        return std::nullopt;
    RebuildRecord r{std::string(url), std::string(validator), 0, {}};
    const auto length = NonNegativeNumber<std::uint64_t>(total);
    // The validator is what later requests of the rebuild name in If-Range: a record whose URL
    // or validator holds a control byte could never have been written, and is not taken up.
    if (!length || url.empty() || validator.empty() || HasControl(url) || HasControl(validator))
        return std::nullopt;
    r.total = *length;
    while (NextLine(text, line)) {
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos) return std::nullopt;
        const auto first = NonNegativeNumber<std::uint64_t>(line.substr(0, blank));
        const auto count = NonNegativeNumber<std::uint64_t>(line.substr(blank + 1));
        if (!first || !count || *first > r.total || *count > r.total - *first) return std::nullopt;
        r.done.Add(*first, *count);
    }
    if (!text.empty()) return std::nullopt;
    return r;
}

ArchiveRebuild::ArchiveRebuild(fs::path target, RebuildRecord record)
    : m_target(std::move(target)),
      m_bytes(WithSuffix(m_target, kSuffix)),
      m_recordPath(WithSuffix(m_target, kRecordSuffix)),
      m_record(std::move(record)) {}

std::unique_ptr<ArchiveRebuild> ArchiveRebuild::Open(const fs::path& target, const std::string& url,
                                                     const std::string& validator,
                                                     std::uint64_t total, std::string& error) {
    std::unique_ptr<ArchiveRebuild> r(
        new ArchiveRebuild(target, RebuildRecord{url, validator, total, {}}));
    if (!ClearForFile(r->m_bytes) || !ClearForFile(r->m_recordPath)) {
        error = "a folder stands where " + r->m_bytes.string() + " is to be written";
        return nullptr;
    }
    std::error_code ec;
    const auto text = ReadSmallFile(r->m_recordPath);
    const auto earlier = text ? ParseRebuildRecord(*text) : std::nullopt;
    const bool same = earlier && earlier->url == url && earlier->validator == validator &&
                      earlier->total == total && fs::is_regular_file(r->m_bytes, ec) &&
                      fs::file_size(r->m_bytes, ec) == total;
    if (same) {
        r->m_record.done = earlier->done;
    } else {
        fs::remove(r->m_recordPath, ec);
        std::ofstream create(r->m_bytes, std::ios::binary | std::ios::trunc);
        if (!create) {
            error = "the file " + r->m_bytes.string() + " cannot be created";
            return nullptr;
        }
        create.close();
        fs::resize_file(r->m_bytes, total, ec);
        if (ec) {
            error = "the file " + r->m_bytes.string() + " cannot be made " +
                    std::to_string(total) + " bytes long (" + ec.message() + ")";
            fs::remove(r->m_bytes, ec);
            return nullptr;
        }
    }
    r->m_file.open(r->m_bytes, std::ios::binary | std::ios::in | std::ios::out);
    if (!r->m_file) {
        error = "the file " + r->m_bytes.string() + " cannot be opened";
        return nullptr;
    }
    return r;
}

void ArchiveRebuild::Remove(const fs::path& target) {
    std::error_code ec;
    fs::remove(WithSuffix(target, kSuffix), ec);
    fs::remove(WithSuffix(target, kRecordSuffix), ec);
}

bool ArchiveRebuild::Fail(const std::string& what) {
    m_error = what;
    return false;
}

bool ArchiveRebuild::Write(std::uint64_t offset, const char* data, std::size_t size) {
    if (size == 0) return true;
    if (offset > m_record.total || size > m_record.total - offset)
        return Fail("bytes beyond the end of " + m_bytes.string());
    m_file.seekp(std::streamoff(offset));
    m_file.write(data, std::streamsize(size));
    if (!m_file) return Fail("the file " + m_bytes.string() + " could not be written");
    m_record.done.Add(offset, size);
    return true;
}

std::optional<std::string> ArchiveRebuild::Read(std::uint64_t offset, std::uint64_t length) {
    std::string out(std::size_t(length), '\0');
    m_file.seekg(std::streamoff(offset));
    m_file.read(out.data(), std::streamsize(length));
    if (!m_file || std::uint64_t(m_file.gcount()) != length) {
        m_file.clear();
        return std::nullopt;
    }
    return out;
}

bool ArchiveRebuild::Save() {
    m_file.flush();
    if (!m_file) return Fail("the file " + m_bytes.string() + " could not be written");
    // The record is written aside and renamed over the last one, so that it is always whole.
    const fs::path next = WithSuffix(m_target, ".rebuild.record-new");
    std::error_code ec;
    if (!ClearForFile(next)) return Fail("a folder stands where " + next.string() + " is to be written");
    {
        std::ofstream out(next, std::ios::binary | std::ios::trunc);
        out << FormatRebuildRecord(m_record);
        out.close();
        if (!out) return Fail("the file " + next.string() + " could not be written");
    }
    fs::rename(next, m_recordPath, ec);
    if (ec) return Fail("the file " + m_recordPath.string() + " could not be replaced");
    return true;
}

bool ArchiveRebuild::Complete() {
    m_file.flush();
    const bool written = bool(m_file);
    m_file.close();
    if (!written) return Fail("the file " + m_bytes.string() + " could not be written");
    std::error_code ec;
    fs::rename(m_bytes, m_target, ec);
    if (ec) {
        // Where a rename does not replace, the previous archive goes just before.
        fs::remove(m_target, ec);
        fs::rename(m_bytes, m_target, ec);
        if (ec) return Fail("the file " + m_target.string() + " could not be replaced");
    }
    fs::remove(m_recordPath, ec);
    return true;
}

void ArchiveRebuild::Discard() {
    m_file.close();
    Remove(m_target);
}

}  // namespace morvane
