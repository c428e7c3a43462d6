#include "core/paths.h"

#include "core/code_page.h"

namespace morvane {

// The narrow form is the native one on Linux. On Windows the standard library would read a
// narrow path byte for byte as Latin-1 and write one back as UTF-8, so the host's
// Windows-1252 names (the euro sign, curly quotes) would name other files: the path goes
// through its Unicode form instead.

std::filesystem::path PathFromText(const std::string& text) {
#ifdef _WIN32
    const std::string utf8 = Cp1252ToUtf8(text);
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return std::filesystem::path(text);
#endif
}

std::string TextFromPath(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string utf8 = path.u8string();
    return Utf8ToCp1252(std::string(utf8.begin(), utf8.end()));
#else
    return path.string();
#endif
}

}  // namespace morvane
