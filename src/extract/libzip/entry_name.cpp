#include "extract/libzip/entry_name.h"

#include <array>
#include <cstdint>
#include <optional>

#include "core/utf8.h"
#include "extract/libzip/reserved_names.h"

namespace morvane {

namespace {

// The longest name component the file system here takes: NTFS counts it in UTF-16 units,
// ext4 and the other Linux file systems in bytes (of UTF-8). "è" is one unit but two bytes.
constexpr std::size_t kMaxComponent = 255;
#ifdef _WIN32
constexpr const char* kComponentUnits = "UTF-16 units";
#else
constexpr const char* kComponentUnits = "bytes";
#endif

// The length of a UTF-8 component in the units of kMaxComponent.
std::size_t ComponentLength(std::string_view component) {
#ifdef _WIN32
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < component.size();) {
        const std::optional<char32_t> c = NextUtf8(component, pos);
        units += c && *c >= 0x10000 ? 2 : 1;
    }
    return units;
#else
    return component.size();
#endif
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Windows opens a device for these names whatever extension follows and whatever blanks
// stand before it: "nul.txt" and "CON .log" are no files.
bool IsReservedDeviceName(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string upper;
    for (char c : base) upper += AsciiUpper(c);
    static constexpr std::array<std::string_view, 6> kPlain{"CON", "PRN",    "AUX",
                                                            "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view r : kPlain)
        if (upper == r) return true;
    if (upper.size() < 4 || !(upper.starts_with("COM") || upper.starts_with("LPT"))) return false;
    const std::string_view number = std::string_view(upper).substr(3);
    // The superscript digits one to three count as the digits do.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::string ComponentReason(std::string_view c) {
    if (c.empty()) return "the name has an empty folder component";
    if (c == "..") return "a \"..\" component would leave the target folder";
    if (c == ".") return "the name has a \".\" component";
    if (ComponentLength(c) > kMaxComponent)
        return "a component is longer than " + std::to_string(kMaxComponent) + " " +
               kComponentUnits;
    if (c.find_first_of("<>\"|?*") != std::string_view::npos)
        return "the name holds a character Windows does not allow in file names";
    if (c.back() == '.' || c.back() == ' ')
        return "a component ends with a dot or a blank, which Windows drops";
    if (IsReservedDeviceName(c)) return "the name is a reserved device name on Windows";
    return {};
}

// Lower case for the scripts a vendor's file names use: Latin (with its accented letters),
// Greek and Cyrillic.
char32_t LowerCase(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && (c & 1)) return c + 1;
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

}  // namespace

std::string FoldCase(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const std::size_t start = pos;
        const std::optional<char32_t> c = NextUtf8(utf8, pos);
        if (c)
            AppendUtf8(out, LowerCase(*c));
        else
            out += utf8[start];
    }
    return out;
}

std::string UnsafeNameReason(std::string_view raw, std::string_view name) {
    if (raw.empty()) return "the name is empty";
    for (char c : raw)
        if (IsControl(static_cast<unsigned char>(c))) return "the name holds a control byte or NUL";
    if (name.empty()) return "the name is empty";
    if (!IsValidUtf8(name)) return "the name is not valid UTF-8";
    for (char c : name)
        if (IsControl(static_cast<unsigned char>(c))) return "the name holds a control byte or NUL";
    if (name.starts_with("//") || name.starts_with("\\\\"))
        return "the name is a network (UNC) path";
    if (name.find('\\') != std::string_view::npos) return "the name uses \\ as a separator";
    if (name.front() == '/') return "the name is an absolute path";
    if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':')
        return "the name starts with a drive letter";
    if (name.find(':') != std::string_view::npos)
        return "the name holds \":\", which Windows reads as a drive or a data stream";

    std::string_view rest = name;
    if (rest.back() == '/') rest.remove_suffix(1);
    std::string_view first;
    for (std::size_t start = 0;;) {
        const std::size_t slash = rest.find('/', start);
        const std::string_view component = rest.substr(start, slash - start);
        if (start == 0) first = component;
        if (std::string reason = ComponentReason(component); !reason.empty()) return reason;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (IsReservedName(first))
        return "the name is of the form \"" + std::string(kReservedNamePrefix) +
               "...\" that the program keeps for its own files";
    return {};
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string PrintableName(std::string_view raw) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if (IsControl(b)) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace morvane
