#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "extract/libzip/archive_layout.h"
#include "extract/libzip/oem_code_page.h"

namespace morvane {

// An entry's name as the program reads it from the archive's bytes.
struct StoredName {
    // The bytes the ZIP library keeps as the name: the Unicode Path field's name where that
    // field counts, the stored name otherwise.
    std::string libraryRaw;
    // Those bytes as UTF-8, as the ZIP library must read them: a name in a DOS code page as
    // code page 437.
    std::string libraryName;
    // The entry's name as UTF-8: a name in a DOS code page read in the OEM code page of the
    // workstations the packages come from.
    std::string decoded;
    // The name the entry is extracted under: decoded, "\" read as "/", a leading "./" dropped.
    // Empty for the archive's own root folder ("./").
    std::string name;
    bool fromUnicodePath = false;
};

// The UTF-8 name of an Info-ZIP Unicode Path field (0x7075) in extra, when the field's CRC-32
// is that of raw: a field whose CRC differs was written for another name (the archive was
// renamed by a tool that knew nothing of it) and does not count.
std::optional<std::string> UnicodePathName(std::string_view raw, std::string_view extra);

// Reads the entry's name: the Unicode Path field's when it counts, else the stored bytes as
// UTF-8 when the entry is flagged so or they are valid UTF-8, else in the OEM code page
// (OemCodePage). Empty, with why in reason, when the name cannot be read.
std::optional<StoredName> ReadStoredName(const LayoutEntry& entry, std::string& reason);

// Separators as "/", leading "./" components dropped.
std::string NameInUse(std::string_view decoded);

}  // namespace morvane
