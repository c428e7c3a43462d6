#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane::test {

// Small ZIP archives written byte by byte, stored (method 0) so that any reader can check
// them, with the variations the writers of the field produce: local extra fields that differ
// from the central ones, data descriptors with and without their signature, sizes left to
// the descriptor, bytes before the first entry, a comment and Zip64 end records.
struct ZipFixtureEntry {
    std::string name;
    std::string data;
    std::uint16_t time = 0x6000;  // 12:00:00
    std::uint16_t date = 0x5221;  // 1 January 2021
    std::string localExtra = {};
    std::string centralExtra = {};
    bool descriptor = false;           // flag bit 3 and a data descriptor after the data
    bool descriptorSignature = true;   // the descriptor begins with its signature
    bool sizesInLocalHeader = true;    // with a descriptor: false leaves them 0 there
};

struct ZipFixtureOptions {
    std::string prefix;   // bytes before the first entry (a self-extractor's stub)
    std::string comment;  // the archive's comment
    bool zip64End = false;  // a Zip64 end record and locator before the end record
};

inline std::uint32_t Crc32(const std::string& data) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char b : data) crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

inline void PutLe(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xff);
}

inline std::string MakeZipBytes(const std::vector<ZipFixtureEntry>& entries,
                                const ZipFixtureOptions& options = {}) {
    std::string out = options.prefix;
    std::string directory;
    for (const ZipFixtureEntry& e : entries) {
        const std::uint64_t offset = out.size();
        const std::uint32_t crc = Crc32(e.data);
        const std::uint16_t flags = e.descriptor ? 0x0008 : 0;
        const bool sizes = !e.descriptor || e.sizesInLocalHeader;
        PutLe(out, 0x04034b50, 4);
        PutLe(out, 10, 2);
        PutLe(out, flags, 2);
        PutLe(out, 0, 2);
        PutLe(out, e.time, 2);
        PutLe(out, e.date, 2);
        PutLe(out, sizes ? crc : 0, 4);
        PutLe(out, sizes ? e.data.size() : 0, 4);
        PutLe(out, sizes ? e.data.size() : 0, 4);
        PutLe(out, e.name.size(), 2);
        PutLe(out, e.localExtra.size(), 2);
        out += e.name + e.localExtra + e.data;
        if (e.descriptor) {
            if (e.descriptorSignature) PutLe(out, 0x08074b50, 4);
            PutLe(out, crc, 4);
            PutLe(out, e.data.size(), 4);
            PutLe(out, e.data.size(), 4);
        }
        PutLe(directory, 0x02014b50, 4);
        PutLe(directory, 20, 2);
        PutLe(directory, 10, 2);
        PutLe(directory, flags, 2);
        PutLe(directory, 0, 2);
        PutLe(directory, e.time, 2);
        PutLe(directory, e.date, 2);
        PutLe(directory, crc, 4);
        PutLe(directory, e.data.size(), 4);
        PutLe(directory, e.data.size(), 4);
        PutLe(directory, e.name.size(), 2);
        PutLe(directory, e.centralExtra.size(), 2);
        PutLe(directory, 0, 2);  // comment
        PutLe(directory, 0, 2);  // disk
        PutLe(directory, 0, 2);  // internal attributes
        PutLe(directory, 0, 4);  // external attributes
        PutLe(directory, offset, 4);
        directory += e.name + e.centralExtra;
    }
    const std::uint64_t directoryOffset = out.size();
    out += directory;
    if (options.zip64End) {
        const std::uint64_t recordAt = out.size();
        PutLe(out, 0x06064b50, 4);
        PutLe(out, 44, 8);
        PutLe(out, 45, 2);
        PutLe(out, 45, 2);
        PutLe(out, 0, 4);
        PutLe(out, 0, 4);
        PutLe(out, entries.size(), 8);
        PutLe(out, entries.size(), 8);
        PutLe(out, directory.size(), 8);
        PutLe(out, directoryOffset, 8);
        PutLe(out, 0x07064b50, 4);
        PutLe(out, 0, 4);
        PutLe(out, recordAt, 8);
        PutLe(out, 1, 4);
    }
    PutLe(out, 0x06054b50, 4);
    PutLe(out, 0, 2);
    PutLe(out, 0, 2);
    PutLe(out, options.zip64End ? 0xffff : entries.size(), 2);
    PutLe(out, options.zip64End ? 0xffff : entries.size(), 2);
    PutLe(out, options.zip64End ? 0xffffffffu : directory.size(), 4);
    PutLe(out, options.zip64End ? 0xffffffffu : directoryOffset, 4);
    PutLe(out, options.comment.size(), 2);
    out += options.comment;
    return out;
}

}  // namespace morvane::test
