#pragma once

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "core/calendar.h"
#include "core/window.h"

namespace morvane {

// The local date and time now, to the second.
DateTime NowLocal();

// A window that also keeps a record of the run: every log line, status text, message box and
// question goes on to the inner window and is written, one dated UTF-8 line each, to a stream.
// An unattended run started by the host leaves no window to read afterwards; its standard
// error redirected to a file is the record.
class RunRecord final : public Window {
public:
    RunRecord(Window& inner, std::ostream& out, std::function<DateTime()> now = NowLocal)
        : m_inner(inner), m_out(out), m_now(std::move(now)) {}

    // For Session::diagnostic: why something failed, which the window's fixed texts never say.
    void Diagnostic(const std::string& text) { Write(text); }

    std::string Caption() const override { return m_inner.Caption(); }
    void SetCaption(const std::string& text) override { m_inner.SetCaption(text); }
    void SetWindowStateNormal() override { m_inner.SetWindowStateNormal(); }

    void List1Clear() override { m_inner.List1Clear(); }
    void List1AddItem(const std::string& line) override;
    int List1ListCount() const override { return m_inner.List1ListCount(); }
    void List1SetListIndex(int index) override { m_inner.List1SetListIndex(index); }
    void List1Refresh() override { m_inner.List1Refresh(); }

    void SetLabelCaption(LabelId label, const std::string& text) override;
    void Label4Refresh() override { m_inner.Label4Refresh(); }

    void SetPgmCaption(int row, const std::string& text) override {
        m_inner.SetPgmCaption(row, text);
    }
    void SetPgmEnabled(int row, bool enabled) override { m_inner.SetPgmEnabled(row, enabled); }
    int PgmValue(int row) const override { return m_inner.PgmValue(row); }
    void SetPgmValue(int row, int value) override { m_inner.SetPgmValue(row, value); }
    void SetPgmBackColor(int row, RowColor color) override { m_inner.SetPgmBackColor(row, color); }
    void SetDettagliVisible(int row, bool visible) override {
        m_inner.SetDettagliVisible(row, visible);
    }
    std::string CodPgmText(int row) const override { return m_inner.CodPgmText(row); }
    void SetCodPgmText(int row, const std::string& text) override {
        m_inner.SetCodPgmText(row, text);
    }

    void SetCommandEnabled(CommandId command, bool enabled) override {
        m_inner.SetCommandEnabled(command, enabled);
    }
    void SetTimerEnabled(TimerId timer, bool enabled) override {
        m_inner.SetTimerEnabled(timer, enabled);
    }

    void MessageBox(const std::string& text) override;
    YesNoCancel AskYesNoCancel(const std::string& text, const std::string& title) override;
    void DoEvents() override { m_inner.DoEvents(); }
    void KeepResponsive() override { m_inner.KeepResponsive(); }
    void ShowDetails(const std::string& name, const std::string& text) override {
        m_inner.ShowDetails(name, text);
    }
    void ShowProgress(std::int64_t done, std::int64_t total) override {
        m_inner.ShowProgress(done, total);
    }
    void HideProgress() override { m_inner.HideProgress(); }
    [[noreturn]] void EndProgram(int exitStatus) override {
        m_inner.EndProgram(exitStatus);
        std::abort();  // the inner window never returns; the compiler cannot see through it
    }

private:
    // One record line: "dd/mm/yyyy hh:mm:ss text", flushed at once so that a run that ends
    // in the middle of a handler loses nothing.
    void Write(const std::string& text);

    Window& m_inner;
    std::ostream& m_out;
    std::function<DateTime()> m_now;
};

}  // namespace morvane
