#include "service/zip_directory.h"

namespace morvane {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kLocatorBytes = 20;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kCentralBytes = 46;

std::uint16_t U16(std::string_view b, std::size_t at) {
    return std::uint16_t(std::uint8_t(b[at]) | (std::uint8_t(b[at + 1]) << 8));
}
std::uint32_t U32(std::string_view b, std::size_t at) {
    return std::uint32_t(U16(b, at)) | (std::uint32_t(U16(b, at + 2)) << 16);
}
std::uint64_t U64(std::string_view b, std::size_t at) {
    return std::uint64_t(U32(b, at)) | (std::uint64_t(U32(b, at + 4)) << 32);
}

void Put16(std::string& out, std::uint16_t v) {
    out += char(v & 0xff);
    out += char(v >> 8);
}
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, std::uint16_t(v & 0xffff));
    Put16(out, std::uint16_t(v >> 16));
}
void Put64(std::string& out, std::uint64_t v) {
    Put32(out, std::uint32_t(v & 0xffffffffu));
    Put32(out, std::uint32_t(v >> 32));
}

std::nullopt_t Refuse(std::string& why, const std::string& what) {
    why = what;
    return std::nullopt;
}

// The Zip64 extra field of a central record replaces, in this order, the fields that hold
// their largest value.
bool ApplyZip64(ZipEntryRecord& e, bool sizeU, bool sizeC, bool offset, bool disk,
                std::string& why) {
    if (!sizeU && !sizeC && !offset && !disk) return true;
    std::string_view extra = e.extra;
    while (extra.size() >= 4) {
        const std::uint16_t id = U16(extra, 0);
        const std::uint16_t length = U16(extra, 2);
        if (extra.size() < 4u + length) break;
        if (id == kZip64ExtraId) {
            std::string_view field = extra.substr(4, length);
            auto take = [&field](std::uint64_t& value) {
                if (field.size() < 8) return false;
                value = U64(field, 0);
                field.remove_prefix(8);
                return true;
            };
            if ((sizeU && !take(e.uncompressedSize)) || (sizeC && !take(e.compressedSize)) ||
                (offset && !take(e.localOffset))) {
                why = "the Zip64 field of \"" + e.name + "\" is too short";
                return false;
            }
            if (disk && (field.size() < 4 || U32(field, 0) != 0)) {
                why = "the entry \"" + e.name + "\" is on another disk";
                return false;
            }
            return true;
        }
        extra.remove_prefix(4u + length);
    }
    why = "the entry \"" + e.name + "\" needs a Zip64 field it does not have";
    return false;
}

}  // namespace

std::optional<ZipEnd> ParseZipEnd(std::string_view tail, std::uint64_t fileSize,
                                  std::string& why) {
    if (tail.size() > fileSize) return Refuse(why, "more bytes than the file holds");
    const std::uint64_t tailStart = fileSize - tail.size();
    // The end record whose comment reaches exactly to the end of the file, nearest the end.
    std::optional<std::size_t> at;
    for (std::size_t i = tail.size() >= kEndBytes ? tail.size() - kEndBytes + 1 : 0; i-- > 0;) {
        if (U32(tail, i) == kEndSignature && i + kEndBytes + U16(tail, i + 20) == tail.size()) {
            at = i;
            break;
        }
    }
    if (!at) return Refuse(why, "no end of central directory record");
    const std::string_view end = tail.substr(*at);
    const std::uint16_t disk = U16(end, 4), directoryDisk = U16(end, 6);
    const std::uint16_t onDisk = U16(end, 8), total = U16(end, 10);
    ZipEnd result;
    result.entryCount = total;
    result.directorySize = U32(end, 12);
    result.directoryOffset = U32(end, 16);
    result.directoryEnd = tailStart + *at;

    const bool hasLocator =
        *at >= kLocatorBytes && U32(tail, *at - kLocatorBytes) == kZip64LocatorSignature;
    const bool needsZip64 = disk == 0xffff || directoryDisk == 0xffff || onDisk == 0xffff ||
                            total == 0xffff || result.directorySize == 0xffffffffu ||
                            result.directoryOffset == 0xffffffffu;
    if (hasLocator) {
        const std::string_view locator = tail.substr(*at - kLocatorBytes, kLocatorBytes);
        const std::uint64_t locatorAt = tailStart + *at - kLocatorBytes;
        const std::uint64_t recordAt = U64(locator, 8);
        if (U32(locator, 4) != 0 || U32(locator, 16) != 1)
            return Refuse(why, "the Zip64 locator names another disk");
        if (recordAt < tailStart || recordAt + kZip64EndBytes > locatorAt)
            return Refuse(why, "the Zip64 end record is not where its locator says");
        const std::string_view record = tail.substr(std::size_t(recordAt - tailStart));
        if (U32(record, 0) != kZip64EndSignature)
            return Refuse(why, "no Zip64 end record where its locator says");
        // The record's own length (after its first 12 bytes) reaches exactly the locator.
        if (recordAt + 12 + U64(record, 4) != locatorAt)
            return Refuse(why, "the Zip64 end record does not end at its locator");
        if (U32(record, 16) != 0 || U32(record, 20) != 0 || U64(record, 24) != U64(record, 32))
            return Refuse(why, "the archive spans several disks");
        result.entryCount = U64(record, 32);
        result.directorySize = U64(record, 40);
        result.directoryOffset = U64(record, 48);
        result.directoryEnd = recordAt;
    } else if (needsZip64) {
        return Refuse(why, "the end record asks for Zip64 records that are not there");
    } else if (disk != 0 || directoryDisk != 0 || onDisk != total) {
        return Refuse(why, "the archive spans several disks");
    }
    if (result.directoryOffset > result.directoryEnd ||
        result.directoryEnd - result.directoryOffset != result.directorySize)
        return Refuse(why, "the central directory does not end where the end records begin");
    return result;
}

std::optional<std::vector<ZipEntryRecord>> ParseCentralDirectory(std::string_view directory,
                                                                 std::uint64_t count,
                                                                 std::string& why) {
    std::vector<ZipEntryRecord> entries;
    // Every record takes at least its fixed part: a count beyond that is not believed.
    if (count > directory.size() / kCentralBytes)
        return Refuse(why, "the directory is too short for its entry count");
    entries.reserve(std::size_t(count));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (directory.size() - at < kCentralBytes || U32(directory, at) != kCentralSignature)
            return Refuse(why, "central directory entry " + std::to_string(i + 1) +
                                   " is not one");
        const std::string_view r = directory.substr(at);
        const std::size_t nameLength = U16(r, 28), extraLength = U16(r, 30),
                          commentLength = U16(r, 32);
        const std::size_t length = kCentralBytes + nameLength + extraLength + commentLength;
        if (r.size() < length)
            return Refuse(why, "central directory entry " + std::to_string(i + 1) +
                                   " runs past the directory");
        ZipEntryRecord e;
        e.versionNeeded = U16(r, 6);
        e.flags = U16(r, 8);
        e.method = U16(r, 10);
        e.time = U16(r, 12);
        e.date = U16(r, 14);
        e.crc = U32(r, 16);
        e.compressedSize = U32(r, 20);
        e.uncompressedSize = U32(r, 24);
        const std::uint16_t diskStart = U16(r, 34);
        e.localOffset = U32(r, 42);
        e.name = std::string(r.substr(kCentralBytes, nameLength));
        e.extra = std::string(r.substr(kCentralBytes + nameLength, extraLength));
        if (!ApplyZip64(e, e.uncompressedSize == 0xffffffffu, e.compressedSize == 0xffffffffu,
                        e.localOffset == 0xffffffffu, diskStart == 0xffff, why))
            return std::nullopt;
        if (diskStart != 0 && diskStart != 0xffff)
            return Refuse(why, "the entry \"" + e.name + "\" is on another disk");
        entries.push_back(std::move(e));
        at += length;
    }
    if (at != directory.size()) return Refuse(why, "bytes after the last directory entry");
    return entries;
}

std::optional<LocalHeader> ParseLocalHeader(std::string_view b) {
    if (b.size() < kLocalHeaderFixedBytes || U32(b, 0) != kLocalSignature) return std::nullopt;
    LocalHeader h;
    h.versionNeeded = U16(b, 4);
    h.flags = U16(b, 6);
    h.method = U16(b, 8);
    h.time = U16(b, 10);
    h.date = U16(b, 12);
    h.crc = U32(b, 14);
    h.compressedSize = U32(b, 18);
    h.uncompressedSize = U32(b, 22);
    h.nameLength = U16(b, 26);
    h.extraLength = U16(b, 28);
    return h;
}

std::string LocalHeaderOf(const ZipEntryRecord& e, std::string_view extra) {
    const bool zip64 = e.compressedSize >= 0xffffffffu || e.uncompressedSize >= 0xffffffffu;
    std::string out;
    Put32(out, kLocalSignature);
    Put16(out, e.versionNeeded);
    Put16(out, e.flags);
    Put16(out, e.method);
    Put16(out, e.time);
    Put16(out, e.date);
    Put32(out, e.crc);
    Put32(out, zip64 ? 0xffffffffu : std::uint32_t(e.compressedSize));
    Put32(out, zip64 ? 0xffffffffu : std::uint32_t(e.uncompressedSize));
    Put16(out, std::uint16_t(e.name.size()));
    Put16(out, std::uint16_t(extra.size()));
    out += e.name;
    out += extra;
    return out;
}

std::string DataDescriptorOf(const ZipEntryRecord& e, std::size_t length) {
    std::string out;
    if (length == 16 || length == 24) Put32(out, kDescriptorSignature);
    else if (length != 12 && length != 20) return out;
    // Sizes that need eight bytes have no short descriptor.
    const bool large = e.compressedSize >= 0xffffffffu || e.uncompressedSize >= 0xffffffffu;
    if (large && length < 20) return {};
    Put32(out, e.crc);
    if (length >= 20) {
        Put64(out, e.compressedSize);
        Put64(out, e.uncompressedSize);
    } else {
        Put32(out, std::uint32_t(e.compressedSize));
        Put32(out, std::uint32_t(e.uncompressedSize));
    }
    return out;
}

}  // namespace morvane
