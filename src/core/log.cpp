#include "core/log.h"

namespace morvane {

void Log(Session& s, const std::string& line, unsigned flags) {
    s.window.List1AddItem(line);
    if (flags & kLogSelect) s.window.List1SetListIndex(s.window.List1ListCount() - 1);
    if (flags & kLogRepaint) s.window.List1Refresh();
}

void SetStatus(Session& s, const std::string& text, bool repaint) {
    s.window.SetLabelCaption(LabelId::Label4, text);
    if (repaint) s.window.Label4Refresh();
}

}  // namespace morvane
