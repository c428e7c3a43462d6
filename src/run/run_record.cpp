#include "run/run_record.h"

#include <cstdio>
#include <ctime>

#include "core/code_page.h"

namespace morvane {

DateTime NowLocal() { return LocalFromMoment(std::time(nullptr)).value_or(DateTime{}); }

void RunRecord::List1AddItem(const std::string& line) {
    Write(line);
    m_inner.List1AddItem(line);
}

void RunRecord::SetLabelCaption(LabelId label, const std::string& text) {
    // Only the status line tells what the run is doing; clearing it says nothing.
    if (label == LabelId::Label4 && !text.empty()) Write(text);
    m_inner.SetLabelCaption(label, text);
}

void RunRecord::MessageBox(const std::string& text) {
    // Written before the box opens: the operator's answer may be the end of the program.
    Write(text);
    m_inner.MessageBox(text);
}

YesNoCancel RunRecord::AskYesNoCancel(const std::string& text, const std::string& title) {
    Write(text);
    return m_inner.AskYesNoCancel(text, title);
}

void RunRecord::Write(const std::string& text) {
    // A text that holds line ends (a service reply, a library's message) stays one record line.
    // Other control characters (NUL, ESC, BEL: a service's text may hold anything) are shown
    // as \xHH, so the record stays text that a terminal prints as it is; tabs stay.
    std::string flat;
    flat.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\r' || c == '\n') {
            flat.push_back(' ');
        } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            flat += escaped;
        } else {
            flat.push_back(c);
        }
    }

    const DateTime now = m_now();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d ", now.date.day,
                  now.date.month, now.date.year, now.time.hour, now.time.minute, now.time.second);
    m_out << stamp << Cp1252ToUtf8(flat) << '\n';
    m_out.flush();
}

}  // namespace morvane
