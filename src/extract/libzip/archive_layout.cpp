#include "extract/libzip/archive_layout.h"

#include <algorithm>
#include <fstream>

namespace morvane {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
// A package holds a few hundred entries; a directory beyond this is refused rather than held
// in memory.
constexpr std::uint64_t kMaxCentralSize = 32u << 20;

std::uint16_t Get16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t Get32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(Get16(b, at)) | static_cast<std::uint32_t>(Get16(b, at + 2))
                                                          << 16;
}

std::uint64_t Get64(std::string_view b, std::size_t at) {
    return static_cast<std::uint64_t>(Get32(b, at)) | static_cast<std::uint64_t>(Get32(b, at + 4))
                                                          << 32;
}

UnzipError Bad(std::string message) { return {kUnzipBadArchive, std::move(message)}; }

class ArchiveFile {
public:
    explicit ArchiveFile(const std::filesystem::path& path) : m_in(path, std::ios::binary) {}

    bool IsOpen() const { return m_in.is_open(); }

    // Exactly size bytes at offset, or false.
    bool ReadAt(std::uint64_t offset, std::size_t size, std::string& out) {
        out.resize(size);
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(offset));
        if (!m_in) return false;
        m_in.read(out.data(), static_cast<std::streamsize>(size));
        return static_cast<std::size_t>(m_in.gcount()) == size;
    }

private:
    std::ifstream m_in;
};

struct EndRecord {
    std::uint64_t position = 0;  // of the end record, or of the Zip64 end record
    std::uint64_t entries = 0;
    std::uint64_t centralSize = 0;
    std::uint64_t centralOffset = 0;
};

// The last end-of-central-directory signature whose comment fits in the file; failing that,
// in cut, the last one whose comment runs past the end.
std::optional<std::size_t> FindEnd(std::string_view tail, std::optional<std::size_t>& cut) {
    cut.reset();
    if (tail.size() < kEndSize) return std::nullopt;
    for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
        if (Get32(tail, at) != kEndSignature) continue;
        if (at + kEndSize + Get16(tail, at + 20) <= tail.size()) return at;
        if (!cut) cut = at;
    }
    return std::nullopt;
}

UnzipError ReadEnd(ArchiveFile& file, std::uint64_t fileSize, EndRecord& end) {
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndSize + kMaxCommentSize));
    std::string tail;
    if (!file.ReadAt(fileSize - tailSize, tailSize, tail)) return {kUnzipNotFound, "cannot read"};
    std::optional<std::size_t> cut;
    const std::optional<std::size_t> at = FindEnd(tail, cut);
    if (!at) {
        std::string head;
        const bool archiveStart = file.ReadAt(0, 4, head) && Get32(head, 0) == kLocalSignature;
        if (cut) {
            // An end record whose central directory ends where it begins is the archive's
            // own, not four bytes of data that look like one.
            const std::uint64_t cutAt = fileSize - tailSize + *cut;
            const std::string_view rec = std::string_view(tail).substr(*cut, kEndSize);
            const bool own = std::uint64_t{Get32(rec, 16)} + Get32(rec, 12) == cutAt;
            // The file was cut short inside the archive comment the end record announces.
            if (own || archiveStart)
                return {kUnzipEarlyEnd, "the archive ends inside its comment: the end record "
                                        "gives it " +
                                            std::to_string(Get16(rec, 20)) +
                                            " bytes, the file holds " +
                                            std::to_string(tail.size() - *cut - kEndSize)};
        }
        // The start of an archive without its end: the download or the copy was cut short,
        // inside the end record or before it.
        if (archiveStart) {
            const std::size_t from = tail.size() < kEndSize ? 0 : tail.size() - kEndSize + 1;
            for (std::size_t at = from; at + 4 <= tail.size(); ++at)
                if (Get32(tail, at) == kEndSignature)
                    return {kUnzipEarlyEnd, "the archive ends inside its end record (" +
                                                std::to_string(tail.size() - at) + " of its " +
                                                std::to_string(kEndSize) + " bytes are there)"};
            return {kUnzipEarlyEnd, "the archive ends early: its central directory is missing"};
        }
        return {kUnzipNotFound, "not a ZIP archive"};
    }
    const std::string_view rec = std::string_view(tail).substr(*at, kEndSize);
    end.position = fileSize - tailSize + *at;
    const std::uint16_t disk = Get16(rec, 4);
    const std::uint16_t centralDisk = Get16(rec, 6);
    const std::uint16_t onDisk = Get16(rec, 8);
    end.entries = Get16(rec, 10);
    end.centralSize = Get32(rec, 12);
    end.centralOffset = Get32(rec, 16);

    std::string locator;
    if (end.position < kZip64LocatorSize ||
        !file.ReadAt(end.position - kZip64LocatorSize, kZip64LocatorSize, locator) ||
        Get32(locator, 0) != kZip64LocatorSignature) {
        if (disk != 0 || centralDisk != 0 || onDisk != end.entries)
            return Bad("the archive is split across several disks");
        return {};
    }
    // With Zip64 end records the fields above may hold 0xFFFF: the Zip64 record's count.
    const std::uint64_t zip64At = Get64(locator, 8);
    std::string rec64;
    if (zip64At > end.position - kZip64LocatorSize || !file.ReadAt(zip64At, kZip64EndSize, rec64) ||
        Get32(rec64, 0) != kZip64EndSignature)
        return Bad("the Zip64 end record is missing");
    if (Get32(locator, 4) != 0 || Get32(rec64, 16) != 0 || Get32(rec64, 20) != 0 ||
        Get64(rec64, 24) != Get64(rec64, 32))
        return Bad("the archive is split across several disks");
    end.position = zip64At;
    end.entries = Get64(rec64, 32);
    end.centralSize = Get64(rec64, 40);
    end.centralOffset = Get64(rec64, 48);
    return {};
}

// Replaces the 32-bit fields that hold 0xFFFFFFFF by the values of the Zip64 extra field.
bool ApplyZip64(std::string_view extra, LayoutEntry& e, bool withOffset) {
    const bool needSize = e.uncompressedSize == 0xFFFFFFFFu;
    const bool needCompressed = e.compressedSize == 0xFFFFFFFFu;
    const bool needOffset = withOffset && e.headerOffset == 0xFFFFFFFFu;
    if (!needSize && !needCompressed && !needOffset) return true;
    const std::optional<std::string_view> field = FindExtraField(extra, kZip64ExtraId);
    if (!field) return false;
    std::size_t at = 0;
    auto take = [&](std::uint64_t& value) {
        if (at + 8 > field->size()) return false;
        value = Get64(*field, at);
        at += 8;
        return true;
    };
    return (!needSize || take(e.uncompressedSize)) && (!needCompressed || take(e.compressedSize)) &&
           (!needOffset || take(e.headerOffset));
}

UnzipError ReadCentral(std::string_view dir, std::uint64_t count, LayoutEntry* out) {
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + kCentralSize > dir.size() || Get32(dir, at) != kCentralSignature)
            return Bad("the central directory is damaged at entry " + std::to_string(i + 1));
        LayoutEntry& e = out[i];
        e.versionMadeBy = Get16(dir, at + 4);
        e.flags = Get16(dir, at + 8);
        e.method = Get16(dir, at + 10);
        e.dosTime = Get16(dir, at + 12);
        e.dosDate = Get16(dir, at + 14);
        e.crc = Get32(dir, at + 16);
        e.compressedSize = Get32(dir, at + 20);
        e.uncompressedSize = Get32(dir, at + 24);
        const std::size_t nameLength = Get16(dir, at + 28);
        const std::size_t extraLength = Get16(dir, at + 30);
        const std::size_t commentLength = Get16(dir, at + 32);
        e.externalAttributes = Get32(dir, at + 38);
        e.headerOffset = Get32(dir, at + 42);
        const std::size_t next = at + kCentralSize + nameLength + extraLength + commentLength;
        if (at + kCentralSize + nameLength + extraLength > dir.size())
            return Bad("the name and extra fields of entry " + std::to_string(i + 1) +
                       " run past the end of the central directory");
        if (next > dir.size())
            return Bad("the comment of entry " + std::to_string(i + 1) + " (" +
                       std::to_string(commentLength) +
                       " bytes by its length) runs past the end of the central directory");
        e.name = std::string(dir.substr(at + kCentralSize, nameLength));
        e.centralExtra = std::string(dir.substr(at + kCentralSize + nameLength, extraLength));
        if (Get16(dir, at + 34) != 0 && Get16(dir, at + 34) != 0xFFFF)
            return Bad("the archive is split across several disks");
        if (!ApplyZip64(e.centralExtra, e, true))
            return Bad("entry " + std::to_string(i + 1) + " lacks its Zip64 sizes");
        at = next;
    }
    if (at != dir.size()) return Bad("the central directory holds more than its entries");
    return {};
}

UnzipError ReadLocal(ArchiveFile& file, const ArchiveLayout& layout, LayoutEntry& e) {
    std::string header;
    if (e.headerOffset > layout.fileSize || !file.ReadAt(e.headerOffset, kLocalSize, header) ||
        Get32(header, 0) != kLocalSignature)
        return Bad("no local header where the directory places it");
    e.localFlags = Get16(header, 6);
    e.localMethod = Get16(header, 8);
    const std::size_t nameLength = Get16(header, 26);
    const std::size_t extraLength = Get16(header, 28);
    std::string rest;
    if (!file.ReadAt(e.headerOffset + kLocalSize, nameLength + extraLength, rest))
        return Bad("the local header runs past the end of the archive");
    e.localName = rest.substr(0, nameLength);
    e.localExtra = rest.substr(nameLength);
    e.dataOffset = e.headerOffset + kLocalSize + nameLength + extraLength;
    return {};
}

}  // namespace

std::optional<std::string_view> FindExtraField(std::string_view extra, std::uint16_t id) {
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const std::uint16_t fieldId = Get16(extra, at);
        const std::size_t size = Get16(extra, at + 2);
        if (at + 4 + size > extra.size()) break;
        if (fieldId == id) return extra.substr(at + 4, size);
        at += 4 + size;
    }
    return std::nullopt;
}

UnzipError ReadArchiveLayout(const std::filesystem::path& archive, ArchiveLayout& layout) {
    layout = ArchiveLayout();
    std::error_code ec;
    const auto status = std::filesystem::status(archive, ec);
    if (!std::filesystem::exists(status)) return {kUnzipNotFound, "the archive does not exist"};
    if (!std::filesystem::is_regular_file(status))
        return {kUnzipNotFound, "the archive is not a file"};
    layout.fileSize = std::filesystem::file_size(archive, ec);
    if (ec) return {kUnzipNotFound, "cannot read the archive: " + ec.message()};
    if (layout.fileSize == 0) return {kUnzipNotFound, "the archive is an empty file"};
    ArchiveFile file(archive);
    if (!file.IsOpen()) return {kUnzipNotFound, "cannot open the archive"};

    EndRecord end;
    if (UnzipError e = ReadEnd(file, layout.fileSize, end)) return e;
    if (end.centralOffset > end.position || end.centralSize > end.position - end.centralOffset)
        return Bad("the central directory lies outside the archive");
    if (end.centralSize > kMaxCentralSize)
        return Bad("the central directory is too large (" + std::to_string(end.centralSize) +
                   " bytes)");
    if (end.entries > end.centralSize / kCentralSize)
        return Bad("the end record counts more entries than the central directory holds");
    layout.centralOffset = end.centralOffset;

    std::string dir;
    if (!file.ReadAt(end.centralOffset, static_cast<std::size_t>(end.centralSize), dir))
        return {kUnzipEarlyEnd, "the archive ends inside its central directory"};
    layout.entries.resize(static_cast<std::size_t>(end.entries));
    if (UnzipError e = ReadCentral(dir, end.entries, layout.entries.data())) return e;
    for (LayoutEntry& entry : layout.entries) {
        if (UnzipError e = ReadLocal(file, layout, entry)) {
            e.message = "entry \"" + entry.name + "\": " + e.message;
            return e;
        }
    }
    return {};
}

}  // namespace morvane
