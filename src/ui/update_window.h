#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/shared_values.h"
#include "core/window.h"
#include "ui/tick_timer.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace morvane {

// The main window, Update: shows what the logic sets through the Window members and forwards
// every event to the logic. Controls carry their design names as object names; the row
// controls are named "Pgm_0" to "Pgm_6", and likewise "Dettagli_i", "CodPgm_i", "Line2_i".
class UpdateWindow final : public QWidget, public Window {
    Q_OBJECT

public:
    explicit UpdateWindow(QWidget* parent = nullptr);
    ~UpdateWindow() override;

    // Where the events go; none are forwarded while it is null.
    void SetEvents(WindowEvents* events) { m_events = events; }
    // Places the window in the middle of the screen it will appear on.
    void CenterOnScreen();

    std::string Caption() const override { return m_caption; }
    void SetCaption(const std::string& text) override;
    void SetWindowStateNormal() override;

    void List1Clear() override;
    void List1AddItem(const std::string& line) override;
    int List1ListCount() const override;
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

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    struct PackageRow {
        QCheckBox* pgm = nullptr;
        QLabel* dettagli = nullptr;
        QLineEdit* codPgm = nullptr;
        QFrame* line2 = nullptr;
        // The program code exactly as the logic wrote it; the text box holds it decoded.
        std::string codPgmBytes;
    };

    // While a transfer keeps the window responsive: the input that must wait for DoEvents.
    class InputHold;
    // Hands the held clicks and keys back to the toolkit, in the order they came.
    void ReleaseHeldInput();

    void CreateControls();
    void CreatePackagePanel();
    // Null for a row number outside 0 to 6, which the logic never uses.
    PackageRow* RowAt(int row);
    const PackageRow* RowAt(int row) const;

    WindowEvents* m_events = nullptr;
    std::string m_caption;
    QPixmap m_logo;

    QLabel* m_label1 = nullptr;
    QLabel* m_label2 = nullptr;
    QLabel* m_label3 = nullptr;
    QLabel* m_label4 = nullptr;
    QFrame* m_line1 = nullptr;
    QListWidget* m_list1 = nullptr;
    QFrame* m_picture1 = nullptr;
    QPushButton* m_command1 = nullptr;
    QPushButton* m_command2 = nullptr;
    QPushButton* m_command3 = nullptr;
    QPushButton* m_command4 = nullptr;
    QProgressBar* m_progress = nullptr;
    std::array<PackageRow, kRowCount> m_rows{};
    TickTimer m_timer1;
    TickTimer m_timer2;
    std::unique_ptr<InputHold> m_inputHold;
};

}  // namespace morvane
