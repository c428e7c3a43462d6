#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The few records of a ZIP archive a download needs to know which bytes it already holds:
// the end records, the central directory and the local headers. Read strictly: anything that
// does not fit together exactly is refused, and the download then takes the whole archive.

// Where the central directory lies, as the end records give it.
struct ZipEnd {
    std::uint64_t directoryOffset = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t entryCount = 0;
    // The first byte after the directory: the Zip64 end record, or the end record.
    std::uint64_t directoryEnd = 0;
};

// The bytes the end records need from the end of a file: the end record with the longest
// comment, the Zip64 locator and a Zip64 end record without extensible data.
inline constexpr std::uint64_t kZipEndSearchBytes = 22 + 65535 + 20 + 56;

// Reads the end records from tail, the last bytes of an archive of fileSize bytes. The end
// record is the one whose comment reaches exactly to the end of the file; a Zip64 locator
// before it is followed, and its end record must end where the locator begins; the directory
// must end where the end records begin, on disk 0 only. Nothing when they are not all within
// tail or do not fit together; why then says what is wrong.
std::optional<ZipEnd> ParseZipEnd(std::string_view tail, std::uint64_t fileSize, std::string& why);

// One entry of the central directory.
struct ZipEntryRecord {
    std::string name;  // the name's bytes as stored
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localOffset = 0;
    std::string extra;  // the central extra field
};

// Reads exactly count entries filling directory whole; the Zip64 extra field stands in for
// the fields that say so. Nothing for anything else, with why.
std::optional<std::vector<ZipEntryRecord>> ParseCentralDirectory(std::string_view directory,
                                                                 std::uint64_t count,
                                                                 std::string& why);

// The fixed part of a local header and the lengths of what follows it.
inline constexpr std::size_t kLocalHeaderFixedBytes = 30;
struct LocalHeader {
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    std::uint64_t Length() const { return kLocalHeaderFixedBytes + nameLength + extraLength; }
};
std::optional<LocalHeader> ParseLocalHeader(std::string_view bytes);

// The local header a writer gives entry when it repeats the directory's fields, with the
// given local extra field (a Zip64 entry gets 0xFFFFFFFF for its sizes, as the extra field
// then carries them).
std::string LocalHeaderOf(const ZipEntryRecord& entry, std::string_view extra);

// The data descriptor after the data of an entry with flag bit 3, of length 12, 16 (with its
// signature), 20 or 24 (8-byte sizes); empty for another length.
std::string DataDescriptorOf(const ZipEntryRecord& entry, std::size_t length);

}  // namespace morvane
