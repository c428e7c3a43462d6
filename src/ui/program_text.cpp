#include "ui/program_text.h"

#include "core/code_page.h"

namespace morvane {

QString FromProgramText(const std::string& text) { return QString::fromUtf8(Cp1252ToUtf8(text)); }

}  // namespace morvane
