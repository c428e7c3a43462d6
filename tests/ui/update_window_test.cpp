#include "ui/update_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "core/session.h"
#include "run/update_program.h"
#include "support/fake_services.h"
#include "support/run_harness.h"
#include "ui_test_support.h"

namespace morvane {
namespace {

using test::RecordingEvents;

template <class T>
T* Control(const QWidget& window, const QString& name) {
    T* control = window.findChild<T*>(name);
    if (control == nullptr) throw std::runtime_error("no control " + name.toStdString());
    return control;
}

// Where a control of the package panel sits, measured from the inside of the panel's border.
QRect InsidePanel(const QWidget& window, QWidget* control) {
    auto* panel = Control<QWidget>(window, "Picture1");
    auto* frame = qobject_cast<QFrame*>(panel);
    const QPoint origin = frame != nullptr ? frame->contentsRect().topLeft() : QPoint();
    return QRect(control->mapTo(panel, QPoint(0, 0)) - origin, control->size());
}

void Click(QWidget* target, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    const QPointF local(at);
    const QPointF global(target->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

// The real main window, as the operator sees it the first time: after the real load handler
// has run on a host installation whose customer code begins with a Windows-1252 letter.
TEST(UpdateWindowFirstDisplay, ShowsTheStateTheLoadLeaves) {
    test::HostInstallation host(
        "\xC8"
        "BC1234");
    UpdateWindow window;
    test::FakeHttpClient http;
    test::FakeFileTransfer transfer;
    test::FakeArchiveExtractor extractor;
    Session session{.window = window,
                    .http = http,
                    .transfer = transfer,
                    .extractor = extractor,
                    .settings = {test::kTestQueryServiceUrl, test::kTestDownloadBaseUrl},
                    .currentDirectory = host.currentDirectory,
                    .today = [] { return test::kTestToday; },
                    .diagnostic = {},
                    .v = {},
                    .settingsUsable = true};
    UpdateProgram program(session);
    window.SetEvents(&program);

    program.OnLoad(0, nullptr);
    window.show();
    QApplication::processEvents();

    EXPECT_EQ(window.windowTitle(), "MorvaneNet - Update 1.22");
    EXPECT_EQ(window.size(), QSize(385, 559));
    EXPECT_TRUE(Control<QPushButton>(window, "Command4")->isEnabled()) << "Avvia";
    EXPECT_TRUE(Control<QPushButton>(window, "Command3")->isEnabled()) << "Esci";
    EXPECT_FALSE(Control<QPushButton>(window, "Command1")->isEnabled()) << "Continua";
    EXPECT_FALSE(Control<QPushButton>(window, "Command2")->isEnabled()) << "Interrompi";
    EXPECT_EQ(Control<QPushButton>(window, "Command4")->text(), "Avvia");
    EXPECT_EQ(Control<QPushButton>(window, "Command3")->text(), "Esci");
    EXPECT_EQ(Control<QPushButton>(window, "Command2")->text(), "Interrompi");
    EXPECT_EQ(Control<QPushButton>(window, "Command1")->text(), "Continua");
    for (int i = 0; i < kRowCount; ++i) {
        const QString n = QString::number(i);
        auto* pgm = Control<QCheckBox>(window, "Pgm_" + n);
        EXPECT_TRUE(pgm->isVisible()) << i;
        EXPECT_FALSE(pgm->isEnabled()) << i;
        EXPECT_FALSE(pgm->isChecked()) << i;
        EXPECT_EQ(pgm->text(), "") << i;
        EXPECT_FALSE(Control<QLabel>(window, "Dettagli_" + n)->isVisible()) << i;
        EXPECT_FALSE(Control<QLineEdit>(window, "CodPgm_" + n)->isVisible()) << i;
    }
    EXPECT_EQ(Control<QListWidget>(window, "List1")->count(), 0);
    EXPECT_EQ(Control<QLabel>(window, "Label4")->text(), "");
    EXPECT_EQ(Control<QLabel>(window, "Label3")->text(), "");
    EXPECT_EQ(Control<QLabel>(window, "Label1")->text(), "Codice Cliente");
    auto* code = Control<QLabel>(window, "Label2");
    EXPECT_TRUE(code->isVisible());
    EXPECT_EQ(code->text(), QString::fromUtf8("\xC3\x88"
                                              "BC1"));
    EXPECT_FALSE(Control<QProgressBar>(window, "Progress")->isVisible());
    EXPECT_TRUE(http.urls.empty()) << "the load asks the service nothing";
}

class UpdateWindowTest : public ::testing::Test {
protected:
    UpdateWindow window;
    RecordingEvents events;

    void SetUp() override {
        window.SetEvents(&events);
        window.show();
        QApplication::processEvents();
    }

    template <class T>
    T* Find(const QString& name) {
        return Control<T>(window, name);
    }
};

TEST_F(UpdateWindowTest, PlacesTheControlsAtTheirDesignPixels) {
    struct Place {
        const char* name;
        QRect pixels;
        bool inPanel;
    };
    const Place places[] = {
        {"Label4", {16, 16, 145, 17}, false},     {"Label1", {208, 16, 97, 17}, false},
        {"Label2", {320, 16, 49, 17}, false},     {"Line1", {16, 40, 352, 1}, false},
        {"List1", {16, 48, 353, 67}, false},      {"Picture1", {16, 128, 353, 377}, false},
        {"Command3", {24, 520, 73, 25}, false},   {"Command4", {112, 520, 73, 25}, false},
        {"Command2", {200, 520, 73, 25}, false},  {"Command1", {288, 520, 73, 25}, false},
        {"Pgm_0", {8, 8, 321, 17}, true},         {"Pgm_6", {8, 296, 321, 17}, true},
        {"Dettagli_3", {256, 176, 73, 17}, true}, {"CodPgm_2", {192, 128, 57, 13}, true},
        {"Line2_0", {8, 48, 336, 1}, true},       {"Line2_6", {8, 336, 336, 1}, true},
        {"Label3", {16, 344, 321, 17}, true},
    };
    for (const Place& p : places) {
        auto* control = Find<QWidget>(p.name);
        const QRect at = p.inPanel ? InsidePanel(window, control) : control->geometry();
        EXPECT_EQ(at, p.pixels) << p.name;
    }

    // The progress band lies between the panel's bottom (505) and the buttons' top (520).
    const QRect band = Find<QProgressBar>("Progress")->geometry();
    EXPECT_GE(band.top(), 505);
    EXPECT_LT(band.bottom(), 520);
}

TEST_F(UpdateWindowTest, DrawsTheLogoBehindTheControlsOnTheWindowBackground) {
    const QImage shot = window.grab().toImage();
    // Left of the panel the logo shows; right of it, past the logo's width, the background.
    EXPECT_NE(shot.pixelColor(4, 300), QColor(192, 192, 255));
    EXPECT_EQ(shot.pixelColor(378, 300), QColor(192, 192, 255));
    // Where the panel lies, it hides the logo.
    EXPECT_EQ(shot.pixelColor(100, 300), QApplication::palette().color(QPalette::Base));

    const QList<QSize> iconSizes = window.windowIcon().availableSizes();
    EXPECT_TRUE(iconSizes.contains(QSize(32, 32)));
    EXPECT_TRUE(iconSizes.contains(QSize(16, 16)));
}

TEST_F(UpdateWindowTest, RowsAndTotalUseAMonospacedFaceAndTheRestASansFace) {
    if (QFontInfo(Find<QWidget>("Pgm_0")->font()).family().isEmpty())
        GTEST_SKIP() << "the font database names no faces here (Qt under Wine): the faces "
                        "cannot be told apart";
    for (const char* name : {"Pgm_0", "Pgm_6", "Label3"}) {
        const QFontInfo face(Find<QWidget>(name)->font());
        EXPECT_TRUE(face.fixedPitch()) << name << " is shown in " << face.family().toStdString();
        EXPECT_TRUE(face.bold()) << name;
        EXPECT_NEAR(face.pointSizeF(), 8.25, 0.5) << name;
    }
    for (const char* name : {"List1", "Command1", "Label1"}) {
        const QFontInfo face(Find<QWidget>(name)->font());
        EXPECT_FALSE(face.fixedPitch()) << name;
        EXPECT_NEAR(face.pointSizeF(), 8.25, 0.5) << name;
    }
    EXPECT_TRUE(QFontInfo(Find<QWidget>("Label4")->font()).bold());
    EXPECT_EQ(Find<QWidget>("Label4")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(Find<QWidget>("Dettagli_0")->palette().color(QPalette::WindowText),
              QColor(0, 0, 255));
    EXPECT_EQ(Find<QWidget>("Dettagli_0")->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(UpdateWindowTest, PaintsEachRowColour) {
    struct Case {
        RowColor color;
        QColor rgb;
    };
    const QColor idle = QApplication::palette().color(QPalette::Base);
    const Case cases[] = {
        {RowColor::InWork, {224, 224, 224}},
        {RowColor::Installed, {128, 255, 128}},
        {RowColor::Failed, {255, 128, 128}},
        {RowColor::WindowBackground, idle},
    };
    auto* row = Find<QCheckBox>("Pgm_1");
    for (const Case& c : cases) {
        window.SetPgmBackColor(1, c.color);
        // Far right of the box, past its mark and caption.
        EXPECT_EQ(row->grab().toImage().pixelColor(row->width() - 3, row->height() / 2), c.rgb)
            << c.rgb.name().toStdString();
    }
}

TEST_F(UpdateWindowTest, ARowRaisesItsClickWhenItsValueChangesAndOnlyThen) {
    struct Step {
        int value;
        bool raises;
    };
    const Step steps[] = {{1, true}, {1, false}, {0, true}, {0, false}, {1, true}};
    // The design state: disabled. The logic's value still counts as a click.
    for (const Step& s : steps) {
        events.events.clear();
        window.SetPgmValue(2, s.value);
        EXPECT_EQ(window.PgmValue(2), s.value);
        EXPECT_EQ(events.Clicks(),
                  s.raises ? std::vector<std::string>{"OnPgmClick 2"} : std::vector<std::string>{})
            << "value " << s.value;
    }
    EXPECT_EQ(window.PgmValue(3), 0) << "other rows keep their value";
}

// The whole width of the check box control is its place, the empty end of the row included.
TEST_F(UpdateWindowTest, AClickAnywhereOnARowTogglesIt) {
    auto* row = Find<QCheckBox>("Pgm_3");
    window.SetPgmCaption(3, "GESTIONE     Agg. del 26/10/10 Bytes 1234");
    window.SetPgmEnabled(3, true);
    ASSERT_EQ(row->width(), 321);
    const int middle = row->height() / 2;
    const int places[] = {2, row->width() / 2, row->width() - 2};
    int expected = 0;
    for (int x : places) {
        events.events.clear();
        Click(row, QPoint(x, middle));
        expected = 1 - expected;
        EXPECT_EQ(window.PgmValue(3), expected) << "at " << x;
        EXPECT_EQ(events.Clicks(), std::vector<std::string>{"OnPgmClick 3"}) << "at " << x;
    }
    events.events.clear();
    Click(row, QPoint(row->width() + 2, middle));
    EXPECT_EQ(window.PgmValue(3), expected) << "past its end";
    EXPECT_EQ(events.Clicks(), std::vector<std::string>{});
}

TEST_F(UpdateWindowTest, TheOperatorTicksOnlyAnEnabledRow) {
    auto* row = Find<QCheckBox>("Pgm_5");
    row->click();
    EXPECT_EQ(events.Clicks(), std::vector<std::string>{});
    EXPECT_EQ(window.PgmValue(5), 0);

    window.SetPgmEnabled(5, true);
    row->click();
    EXPECT_EQ(events.Clicks(), std::vector<std::string>{"OnPgmClick 5"});
    EXPECT_EQ(window.PgmValue(5), 1);
}

TEST_F(UpdateWindowTest, ADettagliLinkRaisesItsClickOnlyWhenShown) {
    auto* link = Find<QLabel>("Dettagli_4");
    const QPoint middle = link->rect().center();

    Click(link, middle);
    EXPECT_EQ(events.Clicks(), std::vector<std::string>{}) << "hidden";

    window.SetDettagliVisible(4, true);
    EXPECT_TRUE(link->isVisible());
    Click(link, middle, Qt::RightButton);
    Click(link, QPoint(link->width() + 5, middle.y()));
    EXPECT_EQ(events.Clicks(), std::vector<std::string>{}) << "right button, or released outside";

    Click(link, middle);
    EXPECT_EQ(events.Clicks(), std::vector<std::string>{"OnDettagliClick 4"});

    window.SetDettagliVisible(4, false);
    Click(link, middle);
    EXPECT_EQ(events.Clicks(), std::vector<std::string>{"OnDettagliClick 4"});
}

TEST_F(UpdateWindowTest, ButtonsRaiseTheirClicksUnlessDisabled) {
    struct Case {
        const char* name;
        std::optional<CommandId> id;
        const char* event;
    };
    const Case cases[] = {
        {"Command1", CommandId::Command1, "OnCommand1Click"},
        {"Command2", CommandId::Command2, "OnCommand2Click"},
        {"Command3", std::nullopt, "OnCommand3Click"},
        {"Command4", CommandId::Command4, "OnCommand4Click"},
    };
    for (const Case& c : cases) {
        events.events.clear();
        auto* button = Find<QPushButton>(c.name);
        button->click();
        EXPECT_EQ(events.Clicks(), std::vector<std::string>{c.event}) << c.name;
        if (!c.id) continue;
        window.SetCommandEnabled(*c.id, false);
        button->click();
        window.SetCommandEnabled(*c.id, true);
        button->click();
        EXPECT_EQ(events.Clicks(), (std::vector<std::string>{c.event, c.event})) << c.name;
    }
}

TEST_F(UpdateWindowTest, TimersTickWhileEnabledAndStopWhenDisabled) {
    window.SetTimerEnabled(TimerId::Timer1, true);
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return events.Count("OnTimer1Tick") >= 2; }));
    EXPECT_EQ(events.Count("OnTimer2Tick"), 0);

    window.SetTimerEnabled(TimerId::Timer1, false);
    window.SetTimerEnabled(TimerId::Timer2, true);
    const int timer1Ticks = events.Count("OnTimer1Tick");
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return events.Count("OnTimer2Tick") >= 2; }));
    EXPECT_EQ(events.Count("OnTimer1Tick"), timer1Ticks);

    // A handler may stop its own timer in the middle of its tick.
    window.SetTimerEnabled(TimerId::Timer2, false);
    events.onTimer1 = [&] { window.SetTimerEnabled(TimerId::Timer1, false); };
    window.SetTimerEnabled(TimerId::Timer1, true);
    EXPECT_TRUE(
        test::ProcessEventsUntil([&] { return events.Count("OnTimer1Tick") > timer1Ticks; }));
    test::ProcessEventsFor(500);
    EXPECT_EQ(events.Count("OnTimer1Tick"), timer1Ticks + 1);
}

// Clicks made while a tick keeps the window busy wait in the queue; they are handled before
// the next tick, however overdue that tick is by then.
TEST_F(UpdateWindowTest, WhatWaitsWhenABusyTickReturnsComesBeforeTheNextTick) {
    struct Case {
        const char* what;
        std::function<void(QPushButton*)> queue;
    };
    const Case cases[] = {
        {"a mouse click",
         [](QPushButton* b) {
             const QPointF at(b->rect().center());
             const QPointF global(b->mapToGlobal(at.toPoint()));
             QApplication::postEvent(b, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                        Qt::LeftButton, Qt::LeftButton,
                                                        Qt::NoModifier));
             QApplication::postEvent(b, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                        Qt::LeftButton, Qt::NoButton,
                                                        Qt::NoModifier));
         }},
        {"a posted call",
         [](QPushButton* b) { QMetaObject::invokeMethod(b, &QPushButton::click, Qt::QueuedConnection); }},
    };
    auto* interrompi = Find<QPushButton>("Command2");
    for (const Case& c : cases) {
        events.events.clear();
        int ticks = 0;
        events.onTimer1 = [&] {
            if (++ticks == 1) {
                c.queue(interrompi);
                // Busy for three intervals without handling events: the next tick is overdue.
                std::this_thread::sleep_for(std::chrono::milliseconds(350));
            } else {
                window.SetTimerEnabled(TimerId::Timer1, false);
            }
        };
        window.SetTimerEnabled(TimerId::Timer1, true);
        EXPECT_TRUE(test::ProcessEventsUntil([&] { return ticks >= 2; })) << c.what;
        test::ProcessEventsFor(50);
        EXPECT_EQ(events.Clicks(), (std::vector<std::string>{"OnTimer1Tick", "OnCommand2Click",
                                                             "OnTimer1Tick"}))
            << c.what;
        window.SetTimerEnabled(TimerId::Timer1, false);
    }
}

TEST_F(UpdateWindowTest, TheNewestLogLineIsSelectedAndInView) {
    auto* list = Find<QListWidget>("List1");
    for (int i = 0; i < 40; ++i) window.List1AddItem("riga " + std::to_string(i));
    window.List1SetListIndex(window.List1ListCount() - 1);
    window.List1Refresh();

    EXPECT_EQ(window.List1ListCount(), 40);
    EXPECT_EQ(list->currentRow(), 39);
    EXPECT_TRUE(list->item(39)->isSelected());
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->item(39))));
    EXPECT_EQ(list->item(0)->text(), "riga 0") << "kept in the order added";

    window.List1Clear();
    EXPECT_EQ(window.List1ListCount(), 0);
}

TEST_F(UpdateWindowTest, ShowsWindows1252TextsAsUnicode) {
    const std::string text = "Citt\xE0 \xC8 \x80";
    const QString shown = QString::fromUtf8("Citt\xC3\xA0 \xC3\x88 \xE2\x82\xAC");

    window.SetCaption(text);
    window.List1AddItem(text);
    window.SetLabelCaption(LabelId::Label2, text);
    window.SetLabelCaption(LabelId::Label3, text);
    window.SetLabelCaption(LabelId::Label4, text);
    window.SetPgmCaption(0, text);

    EXPECT_EQ(window.windowTitle(), shown);
    EXPECT_EQ(window.Caption(), text) << "read back as the logic wrote it";
    EXPECT_EQ(Find<QListWidget>("List1")->item(0)->text(), shown);
    EXPECT_EQ(Find<QLabel>("Label2")->text(), shown);
    EXPECT_EQ(Find<QLabel>("Label3")->text(), shown);
    EXPECT_EQ(Find<QLabel>("Label4")->text(), shown);
    EXPECT_EQ(Find<QCheckBox>("Pgm_0")->text(), shown);
}

TEST_F(UpdateWindowTest, TheProgramCodeReadsBackExactlyAndStaysHidden) {
    window.SetCodPgmText(3,
                         "\xC8"
                         "01 ");
    EXPECT_EQ(window.CodPgmText(3),
              "\xC8"
              "01 ");
    EXPECT_EQ(window.CodPgmText(2), "");
    EXPECT_FALSE(Find<QLineEdit>("CodPgm_3")->isVisible());
}

TEST_F(UpdateWindowTest, ProgressShowsAndHidesWithoutHandlingEvents) {
    auto* bar = Find<QProgressBar>("Progress");
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });

    window.ShowProgress(250, 1000);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->value() - bar->minimum(), (bar->maximum() - bar->minimum()) / 4);
    window.ShowProgress(3'000'000'000LL, 6'000'000'000LL);
    EXPECT_EQ(bar->value() - bar->minimum(), (bar->maximum() - bar->minimum()) / 2)
        << "sizes past the int range";
    window.ShowProgress(10, 0);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0) << "busy indicator";
    EXPECT_FALSE(ran) << "showing progress let a pending event run";

    window.HideProgress();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(ran);
}

TEST_F(UpdateWindowTest, TheMessageBoxHasTheProgramsTitleNoIconAndOnlyOk) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::Warning;
    std::vector<QMessageBox::StandardButton> buttons;
    test::WhenModalOpens([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        for (QAbstractButton* b : box->buttons()) buttons.push_back(box->standardButton(b));
        box->button(QMessageBox::Ok)->click();
    });

    window.MessageBox("Aggiornamento \xC8 Terminato");

    EXPECT_EQ(title, "Morvane 3.0");
    EXPECT_EQ(text, QString::fromUtf8("Aggiornamento \xC3\x88 Terminato"));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttons, std::vector<QMessageBox::StandardButton>{QMessageBox::Ok});
}

TEST_F(UpdateWindowTest, TheQuestionReportsTheButtonPressed) {
    struct Case {
        std::function<void(QMessageBox*)> press;
        YesNoCancel answer;
    };
    const Case cases[] = {
        {[](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); }, YesNoCancel::Yes},
        {[](QMessageBox* b) { b->button(QMessageBox::No)->click(); }, YesNoCancel::No},
        {[](QMessageBox* b) { b->button(QMessageBox::Cancel)->click(); }, YesNoCancel::Cancel},
        {[](QMessageBox* b) { b->reject(); }, YesNoCancel::Cancel},  // Escape or the frame
        {[](QMessageBox* b) { b->defaultButton()->click(); }, YesNoCancel::Yes},
    };
    for (const Case& c : cases) {
        QString title;
        QMessageBox::Icon icon = QMessageBox::Warning;
        test::WhenModalOpens([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box == nullptr) {
                modal->close();
                return;
            }
            title = box->windowTitle();
            icon = box->icon();
            c.press(box);
        });
        EXPECT_EQ(window.AskYesNoCancel("Overwrite a.txt?", "VBUnzip - File already exists"),
                  c.answer);
        EXPECT_EQ(title, "VBUnzip - File already exists");
        EXPECT_EQ(icon, QMessageBox::NoIcon);
    }
}

TEST_F(UpdateWindowTest, EachDetailsCommandGetsAFreshDetailWindow) {
    struct Seen {
        QString caption, name, text;
        QRect place;
        QRect mainPlace;
    };
    std::vector<Seen> seen;
    auto readAndClose = [&](QWidget* modal) {
        seen.push_back({modal->windowTitle(), Control<QLabel>(*modal, "NomePgm")->text(),
                        Control<QPlainTextEdit>(*modal, "ListaDet")->toPlainText(),
                        modal->geometry(), window.geometry()});
        Control<QPushButton>(*modal, "Command1")->click();
    };

    test::WhenModalOpens(readAndClose);
    window.ShowDetails("Contabilit\xE0", "Prima riga\r\nSeconda riga");
    EXPECT_TRUE(window.findChildren<QDialog*>().isEmpty()) << "discarded when closed";

    test::WhenModalOpens(readAndClose);
    window.ShowDetails("Magazzino", "");
    EXPECT_TRUE(window.findChildren<QDialog*>().isEmpty());

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].caption, "Dettagli");
    EXPECT_EQ(seen[0].name, QString::fromUtf8("Contabilit\xC3\xA0"));
    EXPECT_EQ(seen[0].text, "Prima riga\nSeconda riga");
    EXPECT_EQ(seen[1].name, "Magazzino");
    EXPECT_EQ(seen[1].text, "") << "nothing of the first package is left";
    EXPECT_TRUE(test::CentredOver(seen[1].place, seen[1].mainPlace));
}

// Handlers that leave a trace on standard error, where a death test can look for it.
class TracingEvents final : public WindowEvents {
public:
    void OnLoad(int, const char* const*) override { Trace("OnLoad"); }
    void OnActivate() override {}
    void OnCommand1Click() override { Trace("OnCommand1Click"); }
    void OnCommand2Click() override { Trace("OnCommand2Click"); }
    void OnCommand3Click() override { Trace("OnCommand3Click"); }
    void OnCommand4Click() override { Trace("OnCommand4Click"); }
    void OnPgmClick(int) override { Trace("OnPgmClick"); }
    void OnDettagliClick(int) override { Trace("OnDettagliClick"); }
    void OnTimer1Tick() override { Trace("OnTimer1Tick"); }
    void OnTimer2Tick() override { Trace("OnTimer2Tick"); }

private:
    static void Trace(const char* name) { std::cerr << "handler " << name << '\n'; }
};

TEST(UpdateWindowEnd, ClosingTheWindowEndsTheProgramWithStatusZeroAndNoHandler) {
    EXPECT_EXIT(
        {
            UpdateWindow window;
            TracingEvents events;
            window.SetEvents(&events);
            window.show();
            QApplication::processEvents();
            window.SetTimerEnabled(TimerId::Timer1, true);
            std::cerr << "before close\n";
            window.close();
            std::cerr << "after close\n";
        },
        ::testing::ExitedWithCode(kExitNormal),
        ::testing::AllOf(::testing::HasSubstr("before close"),
                         ::testing::Not(::testing::HasSubstr("after close")),
                         ::testing::Not(::testing::HasSubstr("handler"))));
}

TEST(UpdateWindowEnd, EndProgramEndsTheProcessAtOnceWithTheStatusGiven) {
    for (int status : {kExitNormal, kExitHostNotFound, kExitExtractionFailed}) {
        EXPECT_EXIT(
            {
                UpdateWindow window;
                std::cerr << "last record line\n";
                window.EndProgram(status);
            },
            ::testing::ExitedWithCode(status), ::testing::HasSubstr("last record line"))
            << status;
    }
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// Counts the paint events a widget receives.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void PostClick(QWidget* target) {
    const QPointF at(target->rect().center());
    const QPointF global(target->mapToGlobal(at.toPoint()));
    QApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                    Qt::LeftButton, Qt::LeftButton,
                                                    Qt::NoModifier));
    QApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// While a transfer keeps the window responsive, the window repaints and only Esci's click gets
// through; every other click waits, untouched and in its order, for the next DoEvents.
TEST_F(UpdateWindowTest, KeepResponsiveRepaintsTakesEsciAndHoldsTheRestForDoEvents) {
    window.SetCommandEnabled(CommandId::Command2, true);
    window.SetPgmEnabled(0, true);
    window.SetPgmCaption(0, "ALFA");
    window.SetDettagliVisible(0, true);
    QApplication::processEvents();
    events.events.clear();

    PaintCounter counter;
    auto* label4 = Find<QLabel>("Label4");
    label4->installEventFilter(&counter);
    window.SetLabelCaption(LabelId::Label4, "Download in corso..");
    PostClick(Find<QPushButton>("Command2"));
    PostClick(Find<QPushButton>("Command4"));
    PostClick(Find<QWidget>("Pgm_0"));
    PostClick(Find<QWidget>("Dettagli_0"));
    bool posted = false;
    QTimer::singleShot(0, [&] { posted = true; });

    window.KeepResponsive();
    EXPECT_TRUE(events.Clicks().empty());
    EXPECT_GT(counter.paints, 0) << "the status line was not repainted";
    EXPECT_TRUE(posted) << "the toolkit's own events did not run";
    EXPECT_EQ(window.PgmValue(0), 0);

    PostClick(Find<QPushButton>("Command3"));
    window.KeepResponsive();
    EXPECT_EQ(events.Clicks(), std::vector<std::string>{"OnCommand3Click"});

    // Another pass changes nothing for the held clicks: they wait for DoEvents.
    window.KeepResponsive();
    EXPECT_EQ(events.Clicks(), std::vector<std::string>{"OnCommand3Click"});
    window.DoEvents();
    EXPECT_EQ(events.Clicks(),
              (std::vector<std::string>{"OnCommand3Click", "OnCommand2Click", "OnCommand4Click",
                                        "OnPgmClick 0", "OnDettagliClick 0"}));
    EXPECT_EQ(window.PgmValue(0), 1);
    label4->removeEventFilter(&counter);
}

}  // namespace
}  // namespace morvane
