#include "extract/libzip/stored_name.h"

#include <libdeflate.h>

#include "core/utf8.h"

namespace morvane {

namespace {

constexpr std::uint16_t kUnicodePathId = 0x7075;
constexpr std::uint8_t kUnicodePathVersion = 1;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;

// Bytes 0x80 to 0xFF of code page 437.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::uint32_t Crc32(std::string_view bytes) {
    return static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()));
}

std::uint32_t Get32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 4; i-- > 0;) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

}  // namespace

std::optional<std::string> UnicodePathName(std::string_view raw, std::string_view extra) {
    const std::optional<std::string_view> field = FindExtraField(extra, kUnicodePathId);
    if (!field || field->size() < 5 ||
        static_cast<unsigned char>((*field)[0]) != kUnicodePathVersion)
        return std::nullopt;
    if (Get32(*field, 1) != Crc32(raw)) return std::nullopt;
    const std::string_view name = field->substr(5);
    // A field that is not UTF-8 is no better than the stored name.
    if (name.empty() || !IsValidUtf8(name)) return std::nullopt;
    return std::string(name);
}

std::string Cp437ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        AppendUtf8(out, b < 0x80 ? char32_t{b} : char32_t{kCp437High[b - 0x80]});
    }
    return out;
}

std::optional<StoredName> ReadStoredName(const LayoutEntry& entry, std::string& reason) {
    StoredName out;
    if (std::optional<std::string> unicode = UnicodePathName(entry.name, entry.centralExtra)) {
        out.libraryRaw = *unicode;
        out.decoded = *unicode;
        out.fromUnicodePath = true;
    } else {
        out.libraryRaw = entry.name;
        if ((entry.flags & kUtf8NameFlag) != 0) {
            if (!IsValidUtf8(entry.name)) {
                reason = "the name is not valid UTF-8";
                return std::nullopt;
            }
            out.decoded = entry.name;
        } else if (IsValidUtf8(entry.name)) {
            // Tools on Unix store UTF-8 names without saying so; a name in code page 437 is
            // hardly ever valid UTF-8 by chance.
            out.decoded = entry.name;
        } else {
            out.decoded = Cp437ToUtf8(entry.name);
        }
    }
    out.name = NameInUse(out.decoded);
    return out;
}

std::string NameInUse(std::string_view decoded) {
    std::string name(decoded);
    // Archives written on Windows by some tools separate folders with "\".
    for (char& c : name)
        if (c == '\\') c = '/';
    // bsdtar stores the folder it was run in as "./" and every name below it as "./name".
    std::string_view rest = name;
    while (rest.starts_with("./")) rest.remove_prefix(2);
    return std::string(rest);
}

}  // namespace morvane
