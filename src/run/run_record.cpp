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
    std::string flat;
    flat.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        flat.push_back(c == '\r' || c == '\n' ? ' ' : c);
    }

    const DateTime now = m_now();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d ", now.date.day,
                  now.date.month, now.date.year, now.time.hour, now.time.minute, now.time.second);
    m_out << stamp << Cp1252ToUtf8(flat) << '\n';
    m_out.flush();
}

}  // namespace morvane
