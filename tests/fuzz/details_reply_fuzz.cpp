// A package's details text as the status service sends it, whatever it holds: the reply is
// stripped of blanks at both ends and otherwise shown unchanged, as the detail window takes it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "core/code_page.h"
#include "core/utf8.h"
#include "service/list_reply.h"

namespace {

// The five bytes Windows-1252 leaves undefined: shown as the replacement character, which
// comes back as "?".
bool IsUndefinedCp1252(unsigned char byte) {
    return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    // Only the space character goes, and only at the ends: the rest is the body itself.
    const std::string text = morvane::StripBlanks(body);
    const std::size_t first = body.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        MORVANE_FUZZ_CHECK(text.empty());
    } else {
        const std::size_t last = body.find_last_not_of(' ');
        MORVANE_FUZZ_CHECK(text == body.substr(first, last - first + 1));
    }
    MORVANE_FUZZ_CHECK(morvane::StripBlanks(text) == text);

    // What the window shows: valid UTF-8 that gives back every byte of the text (an undefined
    // byte as "?"), line ends, tabs and control bytes included.
    const std::string shown = morvane::Cp1252ToUtf8(text);
    MORVANE_FUZZ_CHECK(morvane::IsValidUtf8(shown));
    std::string expected = text;
    for (char& c : expected)
        if (IsUndefinedCp1252(static_cast<unsigned char>(c))) c = '?';
    MORVANE_FUZZ_CHECK(morvane::Utf8ToCp1252(shown) == expected);
    return 0;
}
