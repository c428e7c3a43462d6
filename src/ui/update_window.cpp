#include "ui/update_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/texts.h"
#include "ui/design_look.h"
#include "ui/program_text.h"
#include "ui/row_check_box.h"
#include "ui/vis_dettagli.h"

// The resources live in a static library: nothing would pull them into the program otherwise.
static void InitUiResources() { Q_INIT_RESOURCE(morvane_ui); }

namespace morvane {
namespace {

// The design texts are program texts like any other: Windows-1252.
QString Design(const char* text) { return FromProgramText(text); }

void Paint(QWidget* w, QPalette::ColorRole role, const QColor& color) {
    QPalette look = w->palette();
    look.setColor(role, color);
    w->setPalette(look);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QRect& place) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(place);
    // Texts from the service are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A line of the design: one pixel in the system window-text colour.
QFrame* MakeLine(QWidget* parent, const QString& name, int left, int top, int right) {
    auto* line = new QFrame(parent);
    line->setObjectName(name);
    line->setGeometry(left / kTwipsPerPixel, top / kTwipsPerPixel, (right - left) / kTwipsPerPixel,
                      1);
    Paint(line, QPalette::Window, SystemWindowText());
    line->setAutoFillBackground(true);
    return line;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int left) {
    auto* button = new QPushButton(Design(caption), parent);
    button->setObjectName(name);
    button->setGeometry(TwipsRect(left, 7800, 1095, 375));
    return button;
}

// A check box reads "&" as the mark of its shortcut key; a package title means the character.
QString CheckBoxText(const std::string& text) {
    return FromProgramText(text).replace('&', QStringLiteral("&&"));
}

bool IsInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::Shortcut:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
            return true;
        default:
            return false;
    }
}

// Presses, releases and keys are what an operator means; moves and wheels only point.
bool IsKept(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseButtonDblClick || type == QEvent::KeyPress ||
           type == QEvent::KeyRelease;
}

}  // namespace

// Watches every object of the program while the window is kept responsive: input on Esci goes
// through (its click ends the program), as do repaints, timers and the frame's close; every
// other click and key is kept aside, to be handed back at the next DoEvents, and the pointer's
// moves are dropped.
class UpdateWindow::InputHold final : public QObject {
public:
    explicit InputHold(QPushButton* esci) : m_esci(esci) {}

    bool eventFilter(QObject* watched, QEvent* e) override {
        // The toolkit's own window objects pass input on to the widget it is meant for, where
        // it is looked at.
        if (!IsInput(e->type()) || watched == m_esci || !watched->isWidgetType()) return false;
        if (IsKept(e->type()))
            m_held.emplace_back(QPointer<QObject>(watched), std::unique_ptr<QEvent>(e->clone()));
        return true;
    }

    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> Take() {
        return std::exchange(m_held, {});
    }

private:
    QPushButton* m_esci;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> m_held;
};

UpdateWindow::UpdateWindow(QWidget* parent)
    : QWidget(parent),
      m_caption(texts::kDesignCaption),
      m_timer1([this] {
          if (m_events != nullptr) m_events->OnTimer1Tick();
      }),
      m_timer2([this] {
          if (m_events != nullptr) m_events->OnTimer2Tick();
      }) {
    InitUiResources();
    setObjectName("Update");
    setWindowTitle(Design(texts::kDesignCaption));
    QIcon icon;
    icon.addFile(":/morvane/icon32.png", QSize(32, 32));
    icon.addFile(":/morvane/icon16.png", QSize(16, 16));
    setWindowIcon(icon);
    m_logo.load(":/morvane/logo.png");

    // The controls keep their places whatever the frame's size: there is no layout.
    resize(385, 559);
    setFont(VerdanaFont(8.25));
    Paint(this, QPalette::Window, FormBackground());
    setAutoFillBackground(true);

    CreateControls();
    m_inputHold = std::make_unique<InputHold>(m_command3);
}

UpdateWindow::~UpdateWindow() = default;

void UpdateWindow::CreateControls() {
    m_label4 = MakeLabel(this, "Label4", TwipsRect(240, 240, 2175, 255));
    m_label4->setFont(VerdanaFont(8.25, true));
    Paint(m_label4, QPalette::WindowText, QColor(255, 0, 0));

    m_label1 = MakeLabel(this, "Label1", TwipsRect(3120, 240, 1455, 255));
    m_label1->setText(Design(texts::kCustomerCodeLabel));
    Paint(m_label1, QPalette::Window, FormBackground());
    m_label1->setAutoFillBackground(true);

    m_label2 = MakeLabel(this, "Label2", TwipsRect(4800, 240, 735, 255));
    m_label2->setFont(VerdanaFont(9, true));
    Paint(m_label2, QPalette::Window, SystemWindowBackground());
    Paint(m_label2, QPalette::WindowText, SystemWindowText());
    m_label2->setAutoFillBackground(true);

    m_line1 = MakeLine(this, "Line1", 240, 600, 5520);

    m_list1 = new QListWidget(this);
    m_list1->setObjectName("List1");
    m_list1->setGeometry(TwipsRect(240, 720, 5295, 1005));
    m_list1->setSortingEnabled(false);

    CreatePackagePanel();

    m_command3 = MakeButton(this, "Command3", texts::kEsci, 360);
    m_command4 = MakeButton(this, "Command4", texts::kAvvia, 1680);
    m_command2 = MakeButton(this, "Command2", texts::kInterrompi, 3000);
    m_command1 = MakeButton(this, "Command1", texts::kContinua, 4320);
    connect(m_command1, &QPushButton::clicked, this, [this] {
        if (m_events != nullptr) m_events->OnCommand1Click();
    });
    connect(m_command2, &QPushButton::clicked, this, [this] {
        if (m_events != nullptr) m_events->OnCommand2Click();
    });
    connect(m_command3, &QPushButton::clicked, this, [this] {
        if (m_events != nullptr) m_events->OnCommand3Click();
    });
    connect(m_command4, &QPushButton::clicked, this, [this] {
        if (m_events != nullptr) m_events->OnCommand4Click();
    });

    // In the free band between the package panel (ending at 7575 twips) and the buttons.
    m_progress = new QProgressBar(this);
    m_progress->setObjectName("Progress");
    m_progress->setGeometry(16, 508, 353, 10);
    m_progress->setTextVisible(false);
    m_progress->hide();
}

void UpdateWindow::CreatePackagePanel() {
    m_picture1 = new QFrame(this);
    m_picture1->setObjectName("Picture1");
    m_picture1->setGeometry(TwipsRect(240, 1920, 5295, 5655));
    m_picture1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_picture1->setLineWidth(2);
    Paint(m_picture1, QPalette::Window, SystemWindowBackground());
    Paint(m_picture1, QPalette::WindowText, SystemWindowText());
    m_picture1->setAutoFillBackground(true);

    // The rows are placed inside the panel's border.
    QWidget* inside = new QWidget(m_picture1);
    inside->setObjectName("Picture1Inside");
    inside->setGeometry(m_picture1->contentsRect());

    const QFont rowFont = CourierNewFont(8.25, true);
    QFont linkFont = CourierNewFont(6.75);
    linkFont.setItalic(true);
    linkFont.setUnderline(true);

    for (int i = 0; i < kRowCount; ++i) {
        PackageRow& row = m_rows[static_cast<std::size_t>(i)];
        const int rowTop = 720 * i;
        const QString index = QString::number(i);

        row.pgm = new RowCheckBox(inside);
        row.pgm->setObjectName("Pgm_" + index);
        row.pgm->setGeometry(TwipsRect(120, 120 + rowTop, 4815, 255));
        row.pgm->setFont(rowFont);
        // A button fills with its Button colour; a row's colour is its Window colour.
        row.pgm->setBackgroundRole(QPalette::Window);
        Paint(row.pgm, QPalette::Window, SystemWindowBackground());
        Paint(row.pgm, QPalette::WindowText, SystemWindowText());
        row.pgm->setAutoFillBackground(true);
        row.pgm->setEnabled(false);
        // toggled, not clicked: a value set by the logic is a click of the row as well.
        connect(row.pgm, &QCheckBox::toggled, this, [this, i] {
            if (m_events != nullptr) m_events->OnPgmClick(i);
        });

        row.dettagli = MakeLabel(inside, ("Dettagli_" + index).toUtf8().constData(),
                                 TwipsRect(3840, 480 + rowTop, 1095, 255));
        row.dettagli->setText(Design(texts::kDettagli));
        row.dettagli->setFont(linkFont);
        Paint(row.dettagli, QPalette::WindowText, QColor(0, 0, 255));
        row.dettagli->setCursor(Qt::PointingHandCursor);
        row.dettagli->installEventFilter(this);
        row.dettagli->hide();

        row.codPgm = new QLineEdit(inside);
        row.codPgm->setObjectName("CodPgm_" + index);
        row.codPgm->setGeometry(TwipsRect(2880, 480 + rowTop, 855, 195));
        row.codPgm->hide();

        row.line2 = MakeLine(inside, "Line2_" + index, 120, 720 + rowTop, 5160);
    }

    m_label3 = MakeLabel(inside, "Label3", TwipsRect(240, 5160, 4815, 255));
    m_label3->setFont(rowFont);
    Paint(m_label3, QPalette::Window, SystemWindowBackground());
    Paint(m_label3, QPalette::WindowText, SystemWindowText());
    m_label3->setAutoFillBackground(true);
}

void UpdateWindow::CenterOnScreen() {
    QScreen* where = screen();
    if (where == nullptr) return;
    const QRect available = where->availableGeometry();
    move(available.x() + (available.width() - width()) / 2,
         available.y() + (available.height() - height()) / 2);
}

UpdateWindow::PackageRow* UpdateWindow::RowAt(int row) {
    if (row < 0 || row >= kRowCount) return nullptr;
    return &m_rows[static_cast<std::size_t>(row)];
}

const UpdateWindow::PackageRow* UpdateWindow::RowAt(int row) const {
    if (row < 0 || row >= kRowCount) return nullptr;
    return &m_rows[static_cast<std::size_t>(row)];
}

void UpdateWindow::SetCaption(const std::string& text) {
    m_caption = text;
    setWindowTitle(FromProgramText(text));
}

void UpdateWindow::SetWindowStateNormal() {
    setWindowState(windowState() &
                   ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

void UpdateWindow::List1Clear() { m_list1->clear(); }

void UpdateWindow::List1AddItem(const std::string& line) {
    m_list1->addItem(FromProgramText(line));
}

int UpdateWindow::List1ListCount() const { return m_list1->count(); }

void UpdateWindow::List1SetListIndex(int index) {
    m_list1->setCurrentRow(index);
    if (QListWidgetItem* item = m_list1->item(index)) m_list1->scrollToItem(item);
}

void UpdateWindow::List1Refresh() { m_list1->repaint(); }

void UpdateWindow::SetLabelCaption(LabelId label, const std::string& text) {
    QLabel* target = label == LabelId::Label2   ? m_label2
                     : label == LabelId::Label3 ? m_label3
                                                : m_label4;
    target->setText(FromProgramText(text));
}

void UpdateWindow::Label4Refresh() { m_label4->repaint(); }

void UpdateWindow::SetPgmCaption(int row, const std::string& text) {
    if (PackageRow* r = RowAt(row)) r->pgm->setText(CheckBoxText(text));
}

void UpdateWindow::SetPgmEnabled(int row, bool enabled) {
    if (PackageRow* r = RowAt(row)) r->pgm->setEnabled(enabled);
}

int UpdateWindow::PgmValue(int row) const {
    const PackageRow* r = RowAt(row);
    return r != nullptr && r->pgm->isChecked() ? 1 : 0;
}

void UpdateWindow::SetPgmValue(int row, int value) {
    // The same value emits no toggled signal, so it raises no click.
    if (PackageRow* r = RowAt(row)) r->pgm->setChecked(value != 0);
}

void UpdateWindow::SetPgmBackColor(int row, RowColor color) {
    if (PackageRow* r = RowAt(row)) Paint(r->pgm, QPalette::Window, RowBackground(color));
}

void UpdateWindow::SetDettagliVisible(int row, bool visible) {
    if (PackageRow* r = RowAt(row)) r->dettagli->setVisible(visible);
}

std::string UpdateWindow::CodPgmText(int row) const {
    const PackageRow* r = RowAt(row);
    return r != nullptr ? r->codPgmBytes : std::string();
}

void UpdateWindow::SetCodPgmText(int row, const std::string& text) {
    PackageRow* r = RowAt(row);
    if (r == nullptr) return;
    r->codPgmBytes = text;
    r->codPgm->setText(FromProgramText(text));
}

void UpdateWindow::SetCommandEnabled(CommandId command, bool enabled) {
    QPushButton* target = command == CommandId::Command1   ? m_command1
                          : command == CommandId::Command2 ? m_command2
                                                           : m_command4;
    target->setEnabled(enabled);
}

void UpdateWindow::SetTimerEnabled(TimerId timer, bool enabled) {
    (timer == TimerId::Timer1 ? m_timer1 : m_timer2).SetEnabled(enabled);
}

void UpdateWindow::MessageBox(const std::string& text) {
    QMessageBox box(this);
    box.setWindowTitle(Design(texts::kMessageBoxTitle));
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(FromProgramText(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

YesNoCancel UpdateWindow::AskYesNoCancel(const std::string& text, const std::string& title) {
    QMessageBox box(this);
    box.setWindowTitle(FromProgramText(title));
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(FromProgramText(text));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return YesNoCancel::Yes;
        case QMessageBox::No:
            return YesNoCancel::No;
        default:
            return YesNoCancel::Cancel;
    }
}

void UpdateWindow::DoEvents() {
    ReleaseHeldInput();
    QCoreApplication::processEvents();
}

void UpdateWindow::KeepResponsive() {
    // The hold sees each event before any widget does, and Esci's click or the frame's close
    // ends the program from inside this call.
    QCoreApplication::instance()->installEventFilter(m_inputHold.get());
    QCoreApplication::processEvents();
    QCoreApplication::instance()->removeEventFilter(m_inputHold.get());
}

void UpdateWindow::ReleaseHeldInput() {
    for (auto& [target, event] : m_inputHold->Take())
        if (target) QCoreApplication::postEvent(target, event.release());
}

void UpdateWindow::ShowDetails(const std::string& name, const std::string& text) {
    VisDettagli details(this);
    details.SetListaDetText(FromProgramText(text));
    details.SetNomePgmCaption(FromProgramText(name));
    details.exec();
}

void UpdateWindow::ShowProgress(std::int64_t done, std::int64_t total) {
    if (total <= 0) {
        m_progress->setRange(0, 0);
    } else {
        // Per mille: byte counts of a large package do not fit the bar's int range.
        m_progress->setRange(0, 1000);
        const std::int64_t part = std::clamp<std::int64_t>(done, 0, total);
        m_progress->setValue(static_cast<int>(part * 1000 / total));
    }
    m_progress->show();
    // Painted now, without handling events: no click or tick may slip in here.
    m_progress->repaint();
}

void UpdateWindow::HideProgress() {
    if (m_progress->isHidden()) return;
    m_progress->hide();
    repaint(m_progress->geometry());
}

void UpdateWindow::EndProgram(int exitStatus) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(exitStatus);
}

bool UpdateWindow::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate && m_events != nullptr) m_events->OnActivate();
    return QWidget::event(e);
}

bool UpdateWindow::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(e);
        for (int i = 0; i < kRowCount; ++i) {
            QLabel* link = m_rows[static_cast<std::size_t>(i)].dettagli;
            if (watched != link) continue;
            // A release outside the link, after the press on it, is no click.
            if (mouse->button() == Qt::LeftButton && link->isVisible() && link->isEnabled() &&
                link->rect().contains(mouse->position().toPoint()) && m_events != nullptr)
                m_events->OnDettagliClick(i);
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void UpdateWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_logo);
}

void UpdateWindow::closeEvent(QCloseEvent* e) {
    // Closing through the frame asks nothing and runs no handler: the program just ends.
    e->accept();
    EndProgram(kExitNormal);
}

}  // namespace morvane
