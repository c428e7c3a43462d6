/*
 * This window double turns calls from the program into text lines in calls and, where they change
 * something visible, into fields a test can read. The line is recorded before the state changes or
 * a hook runs, so calls keeps the true order even when a hook calls back into the program or a bad
 * row throws. Control flows back to the program through SetPgmValue, which raises click events,
 * and through the test's hooks. EndProgram leaves by exception, which ExitStatusOf turns into an
 * exit status.
 */
#include "support/fake_window.h"

#include <stdexcept>

namespace morvane::test {

const char* Name(LabelId id) {
    switch (id) {
        case LabelId::Label2: return "Label2";
        case LabelId::Label3: return "Label3";
        case LabelId::Label4: return "Label4";
    }
    // Reached only by a value outside the listed ones, so a record line can still be built for it.
    return "?";
}

const char* Name(CommandId id) {
    switch (id) {
        case CommandId::Command1: return "Command1";
        case CommandId::Command2: return "Command2";
        case CommandId::Command4: return "Command4";
    }
    return "?";
}

// Anything other than Timer1 is reported as Timer2.
const char* Name(TimerId id) { return id == TimerId::Timer1 ? "Timer1" : "Timer2"; }

const char* Name(RowColor color) {
    switch (color) {
        case RowColor::WindowBackground: return "WindowBackground";
        case RowColor::InWork: return "InWork";
        case RowColor::Installed: return "Installed";
        case RowColor::Failed: return "Failed";
    }
    return "?";
}

FakeWindow::Row& FakeWindow::RowAt(int row) {
    // The array's own indexing is unchecked, so a wrong row must stop here. Rows count from 0 to
    // kRowCount - 1.
    if (row < 0 || row >= kRowCount) throw std::out_of_range("row " + std::to_string(row));
    return rows[static_cast<std::size_t>(row)];
}

const FakeWindow::Row& FakeWindow::RowAt(int row) const {
    if (row < 0 || row >= kRowCount) throw std::out_of_range("row " + std::to_string(row));
    return rows[static_cast<std::size_t>(row)];
}

void FakeWindow::SetCaption(const std::string& text) {
    Record("SetCaption " + text);
    caption = text;
}

void FakeWindow::SetWindowStateNormal() { Record("SetWindowStateNormal"); }

void FakeWindow::List1Clear() {
    Record("List1Clear");
    log.clear();
    // The old index would point at a line that is gone, so the selection goes back to none.
    listIndex = -1;
}

void FakeWindow::List1AddItem(const std::string& line) {
    Record("List1AddItem " + line);
    log.push_back(line);
}

void FakeWindow::List1SetListIndex(int index) {
    Record("List1SetListIndex " + std::to_string(index));
    // -1 means no selection; with three lines, -1 to 2 are accepted. The size is cast to int
    // because comparing -1 with an unsigned size would turn it into a huge number.
    if (index < -1 || index >= static_cast<int>(log.size()))
        throw std::out_of_range("ListIndex " + std::to_string(index));
    listIndex = index;
}

void FakeWindow::List1Refresh() { Record("List1Refresh"); }

void FakeWindow::SetLabelCaption(LabelId label, const std::string& text) {
    // The line starts with the label's own name, not with the method's. Searching for "Label4 "
    // with the space finds its captions and leaves out Label4Refresh.
    Record(std::string(Name(label)) + " " + text);
    labels[label] = text;
}

void FakeWindow::Label4Refresh() { Record("Label4Refresh"); }

void FakeWindow::SetPgmCaption(int row, const std::string& text) {
    Record("SetPgmCaption " + std::to_string(row) + " " + text);
    RowAt(row).caption = text;
}

void FakeWindow::SetPgmEnabled(int row, bool enabled) {
    Record("SetPgmEnabled " + std::to_string(row) + (enabled ? " 1" : " 0"));
    RowAt(row).enabled = enabled;
}

int FakeWindow::PgmValue(int row) const { return RowAt(row).value; }

// Behaves like a check box set from code: the request is recorded even when nothing changes, but
// only a real change raises a click.
void FakeWindow::SetPgmValue(int row, int value) {
    Record("SetPgmValue " + std::to_string(row) + " " + std::to_string(value));
    Row& r = RowAt(row);
    // Also ends the recursion when a click handler sets the same value again. A handler that sets
    // a different value causes a nested click.
    if (r.value == value) return;
    // Stored before the event, so a handler that reads PgmValue sees the new state.
    r.value = value;
    // A check box raises its click event whenever its state changes.
    if (events != nullptr) events->OnPgmClick(row);
}

void FakeWindow::SetPgmBackColor(int row, RowColor color) {
    Record("SetPgmBackColor " + std::to_string(row) + " " + Name(color));
    RowAt(row).color = color;
}

void FakeWindow::SetDettagliVisible(int row, bool visible) {
    Record("SetDettagliVisible " + std::to_string(row) + (visible ? " 1" : " 0"));
    RowAt(row).dettagliVisible = visible;
}

std::string FakeWindow::CodPgmText(int row) const { return RowAt(row).codPgm; }

void FakeWindow::SetCodPgmText(int row, const std::string& text) {
    Record("SetCodPgmText " + std::to_string(row) + " " + text);
    RowAt(row).codPgm = text;
}

void FakeWindow::SetCommandEnabled(CommandId command, bool enabled) {
    Record(std::string("SetCommandEnabled ") + Name(command) + (enabled ? " 1" : " 0"));
    commandEnabled[command] = enabled;
}

void FakeWindow::SetTimerEnabled(TimerId timer, bool enabled) {
    Record(std::string("SetTimerEnabled ") + Name(timer) + (enabled ? " 1" : " 0"));
    timerEnabled[timer] = enabled;
}

void FakeWindow::MessageBox(const std::string& text) {
    Record("MessageBox " + text);
    messageBoxes.push_back(text);
    // Runs while the program is still inside its MessageBox call, with the text already stored, so
    // the hook can read it or act as the operator.
    if (onMessageBox) onMessageBox(text);
}

YesNoCancel FakeWindow::AskYesNoCancel(const std::string& text, const std::string& title) {
    // The title comes first in the record, the reverse of the parameter order.
    Record("AskYesNoCancel " + title + " | " + text);
    // An unscripted question does not fail the test; the program gets NotShown and goes on from
    // there.
    if (answers.empty()) return YesNoCancel::NotShown;
    YesNoCancel answer = answers.front();
    answers.pop_front();
    return answer;
}

void FakeWindow::DoEvents() {
    Record("DoEvents");
    // The hook may re-enter the program's handlers; calls made from it follow the DoEvents line.
    if (onDoEvents) onDoEvents();
}

// Counted, not recorded among the calls: like the progress band it comes as often as the
// transfer reports.
void FakeWindow::KeepResponsive() {
    ++keepResponsiveCount;
    if (onKeepResponsive) onKeepResponsive();
}

void FakeWindow::ShowDetails(const std::string& name, const std::string& text) {
    // Only the name goes into calls; the full text is kept in shownDetails.
    Record("ShowDetails " + name);
    shownDetails.emplace_back(name, text);
}

// Progress calls leave no trace, so a test cannot check them through calls.
void FakeWindow::ShowProgress(std::int64_t, std::int64_t) {}

void FakeWindow::HideProgress() {}

void FakeWindow::EndProgram(int exitStatus) {
    Record("EndProgram " + std::to_string(exitStatus));
    // The function is declared noreturn, so it has to leave by exception. ProgramEnded does not
    // derive from std::exception, so a handler for that type in the code under test lets it
    // through.
    throw ProgramEnded{exitStatus};
}

std::string FakeWindow::label(LabelId id) const {
    // Uses find because operator[] would insert an entry and cannot be used in a const method. A
    // label that was never set reads as empty.
    auto it = labels.find(id);
    return it == labels.end() ? std::string() : it->second;
}

// Matches plain text from the start of the line, so "SetPgmValue 1" would also match row 10; end
// the prefix with a space to pick one row.
std::vector<std::string> FakeWindow::CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

}  // namespace morvane::test
