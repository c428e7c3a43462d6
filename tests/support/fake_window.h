#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/shared_values.h"
#include "core/window.h"

namespace morvane::test {

// Thrown by FakeWindow::EndProgram so a test sees the end of the program without ending.
struct ProgramEnded {
    int exitStatus;
};

// A window that records every call made to it and keeps the state a real window would show.
class FakeWindow final : public Window {
public:
    struct Row {
        std::string caption;
        bool enabled = false;
        int value = 0;
        RowColor color = RowColor::WindowBackground;
        bool dettagliVisible = false;
        std::string codPgm;
    };

    // Where row clicks raised by SetPgmValue go; none when null.
    WindowEvents* events = nullptr;

    // The window's state as the operator would see it.
    std::string caption = "MorvaneNet - Update 1.";
    std::vector<std::string> log;
    int listIndex = -1;
    std::map<LabelId, std::string> labels;
    std::array<Row, kRowCount> rows{};
    std::map<CommandId, bool> commandEnabled{
        {CommandId::Command1, true}, {CommandId::Command2, true}, {CommandId::Command4, true}};
    std::map<TimerId, bool> timerEnabled{{TimerId::Timer1, false}, {TimerId::Timer2, false}};
    std::vector<std::string> messageBoxes;
    std::vector<std::pair<std::string, std::string>> shownDetails;  // name, text

    // Every call in order, as "Member argument" lines.
    std::vector<std::string> calls;

    // Answers for AskYesNoCancel, taken in order; NotShown when none is left.
    std::deque<YesNoCancel> answers;
    // Run inside DoEvents, MessageBox and ShowDetails: lets a test act as the operator there.
    std::function<void()> onDoEvents;
    std::function<void(const std::string&)> onMessageBox;
    // Run inside KeepResponsive: lets a test press Esci or close the window there. How many
    // times it was called.
    std::function<void()> onKeepResponsive;
    int keepResponsiveCount = 0;

    std::string Caption() const override { return caption; }
    void SetCaption(const std::string& text) override;
    void SetWindowStateNormal() override;
    void List1Clear() override;
    void List1AddItem(const std::string& line) override;
    int List1ListCount() const override { return static_cast<int>(log.size()); }
    void List1SetListIndex(int index) override;
    void List1Refresh() override;
    void SetLabelCaption(LabelId label, const std::string& text) override;
    void Label4Refresh() override;
    void SetPgmCaption(int row, const std::string& text) override;
    void SetPgmEnabled(int row, bool enabled) override;
    int PgmValue(int row) const override;
    void SetPgmValue(int row, int value) override;
    void SetPgmBackColor(int row, RowColor color) override;
    void SetDettagliVisible(int row, bool visible) override;
    std::string CodPgmText(int row) const override;
    void SetCodPgmText(int row, const std::string& text) override;
    void SetCommandEnabled(CommandId command, bool enabled) override;
    void SetTimerEnabled(TimerId timer, bool enabled) override;
    void MessageBox(const std::string& text) override;
    YesNoCancel AskYesNoCancel(const std::string& text, const std::string& title) override;
    void DoEvents() override;
    void KeepResponsive() override;
    void ShowDetails(const std::string& name, const std::string& text) override;
    void ShowProgress(std::int64_t done, std::int64_t total) override;
    void HideProgress() override;
    [[noreturn]] void EndProgram(int exitStatus) override;

    std::string label(LabelId id) const;
    bool enabled(CommandId id) const { return commandEnabled.at(id); }
    bool running(TimerId id) const { return timerEnabled.at(id); }
    // The calls whose text begins with prefix, in order.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;

private:
    void Record(std::string call) { calls.push_back(std::move(call)); }
    Row& RowAt(int row);
    const Row& RowAt(int row) const;
};

const char* Name(LabelId id);
const char* Name(CommandId id);
const char* Name(TimerId id);
const char* Name(RowColor color);

}  // namespace morvane::test
