#pragma once

#include <string>

#include "core/session.h"

namespace morvane {

enum LogFlags : unsigned {
    kLogPlain = 0,
    kLogSelect = 1,   // make the new line the selected one, which keeps it in view
    kLogRepaint = 2,  // repaint the list at once, before the next blocking call
};

// Appends one line to the log list.
void Log(Session& s, const std::string& line, unsigned flags);

// Sets the status line (Label4), repainting it at once when asked.
void SetStatus(Session& s, const std::string& text, bool repaint);

}  // namespace morvane
