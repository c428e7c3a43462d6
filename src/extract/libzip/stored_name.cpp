#include "extract/libzip/stored_name.h"

#include <libdeflate.h>

#include "core/utf8.h"

namespace morvane {

namespace {

constexpr std::uint16_t kUnicodePathId = 0x7075;
constexpr std::uint8_t kUnicodePathVersion = 1;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;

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

std::optional<StoredName> ReadStoredName(const LayoutEntry& entry, std::string& reason) {
    StoredName out;
    if (std::optional<std::string> unicode = UnicodePathName(entry.name, entry.centralExtra)) {
        out.libraryRaw = *unicode;
        out.libraryName = *unicode;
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
            out.libraryName = entry.name;
        } else if (IsValidUtf8(entry.name)) {
            // Tools on Unix store UTF-8 names without saying so; a name in a DOS code page is
            // hardly ever valid UTF-8 by chance.
            out.decoded = entry.name;
            out.libraryName = entry.name;
        } else {
            out.decoded = OemToUtf8(entry.name, OemCodePage());
            out.libraryName = Cp437ToUtf8(entry.name);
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
