#pragma once

#include <QString>
#include <string>

namespace morvane {

// The program's texts are Windows-1252 bytes, as the host's files and the service deliver
// them; the widgets show Unicode.
QString FromProgramText(const std::string& text);

}  // namespace morvane
