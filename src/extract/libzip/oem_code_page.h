#pragma once

#include <string>
#include <string_view>

namespace morvane {

// Names that an archive marks neither as UTF-8 nor with a Unicode Path field are in the OEM
// ("DOS") code page of the workstation that wrote them: 850 on the Italian and Western
// European Windows where the packages are made, where 0xD4 is "È" (in 437 it is "╘").

// The OEM code page such names are read in: on Windows the system's own, as its compressed
// folders read them; elsewhere 850, the OEM code page that goes with the program's Windows
// code page 1252.
unsigned OemCodePage();

// bytes, in the OEM code page codePage, as UTF-8. On Windows the system converts them, in any
// code page it has; elsewhere 850 and 437 are known, and any other is read as 437. A byte the
// code page lacks leaves the whole name read as code page 437.
std::string OemToUtf8(std::string_view bytes, unsigned codePage);

// The DOS code page 437, which libzip reads such names in whatever the system: the program's
// reading of a name is held against libzip's in that code page.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace morvane
