#include "run/paths.h"

namespace morvane {

std::filesystem::path PathFromText(const std::string& text) {
    // The narrow form is the native one on Linux; on Windows it is read in the ANSI code page,
    // which is the code page of the host's files.
    return std::filesystem::path(text);
}

}  // namespace morvane
