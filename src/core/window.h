#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// The labels whose caption the logic sets.
enum class LabelId { Label2, Label3, Label4 };

// The buttons whose enabled state the logic sets (Command3, Esci, is never disabled).
enum class CommandId { Command1, Command2, Command4 };

enum class TimerId { Timer1, Timer2 };

// The four backgrounds a package row can show.
enum class RowColor {
    WindowBackground,  // idle, the system window background
    InWork,            // light grey 224,224,224: being downloaded
    Installed,         // light green 128,255,128
    Failed,            // light red 255,128,128
};

// The button the operator pressed in the Yes/No/Cancel question; NotShown when it could not
// be asked at all.
enum class YesNoCancel { Yes, No, Cancel, NotShown };

// Everything the logic does to the windows goes through this interface: the members of the
// main window's controls, plus the few things a handler needs from the toolkit. Texts are
// Windows-1252 bytes; the implementation decodes them for display.
class Window {
public:
    virtual ~Window() = default;

    // The window itself.
    virtual std::string Caption() const = 0;
    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetWindowStateNormal() = 0;

    // List1, the log.
    virtual void List1Clear() = 0;
    virtual void List1AddItem(const std::string& line) = 0;
    virtual int List1ListCount() const = 0;
    virtual void List1SetListIndex(int index) = 0;
    virtual void List1Refresh() = 0;

    // Label2 (customer code), Label3 (total), Label4 (status line).
    virtual void SetLabelCaption(LabelId label, const std::string& text) = 0;
    virtual void Label4Refresh() = 0;

    // The package rows, 0 to 6. Setting a row's value to a different value raises that
    // row's click event (WindowEvents::OnPgmClick) before returning; the same value raises
    // nothing.
    virtual void SetPgmCaption(int row, const std::string& text) = 0;
    virtual void SetPgmEnabled(int row, bool enabled) = 0;
    virtual int PgmValue(int row) const = 0;
    virtual void SetPgmValue(int row, int value) = 0;
    virtual void SetPgmBackColor(int row, RowColor color) = 0;
    virtual void SetDettagliVisible(int row, bool visible) = 0;
    virtual std::string CodPgmText(int row) const = 0;
    virtual void SetCodPgmText(int row, const std::string& text) = 0;

    virtual void SetCommandEnabled(CommandId command, bool enabled) = 0;
    virtual void SetTimerEnabled(TimerId timer, bool enabled) = 0;

    // An OK-only message box titled "Morvane 3.0", no icon; returns when it is closed.
    virtual void MessageBox(const std::string& text) = 0;
    // A Yes/No/Cancel question with its own title, Yes the default button, no icon.
    virtual YesNoCancel AskYesNoCancel(const std::string& text, const std::string& title) = 0;
    // Lets the toolkit handle pending events (repaints, clicks, timer ticks).
    virtual void DoEvents() = 0;
    // While a transfer runs or waits to be tried again, called every few tenths of a second:
    // the window repaints what is due and takes only Esci and the close of its frame, which end
    // the program at once. Every other click or key is held, untouched, until the next
    // DoEvents, so no other handler can run inside the transfer.
    virtual void KeepResponsive() = 0;
    // Creates the detail window anew, fills it and shows it modally; returns when the operator
    // has closed it, and the window is gone by then.
    virtual void ShowDetails(const std::string& name, const std::string& text) = 0;

    // The progress band of long work: done of total bytes, a busy indicator when total is not
    // positive. Repaints at once without handling input events.
    virtual void ShowProgress(std::int64_t done, std::int64_t total) = 0;
    virtual void HideProgress() = 0;

    // Ends the program at once, in the middle of the handler that asks for it. Never returns:
    // the real window ends the process; a test double throws.
    [[noreturn]] virtual void EndProgram(int exitStatus) = 0;
};

// The events the windows forward to the logic, one at a time on the user-interface thread.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;

    // Before the main window is first shown; arguments are the command-line arguments after
    // the program name.
    virtual void OnLoad(int argc, const char* const* argv) = 0;
    virtual void OnActivate() = 0;

    virtual void OnCommand1Click() = 0;  // Continua
    virtual void OnCommand2Click() = 0;  // Interrompi
    virtual void OnCommand3Click() = 0;  // Esci
    virtual void OnCommand4Click() = 0;  // Avvia
    virtual void OnPgmClick(int row) = 0;
    virtual void OnDettagliClick(int row) = 0;

    virtual void OnTimer1Tick() = 0;
    virtual void OnTimer2Tick() = 0;
};

}  // namespace morvane
