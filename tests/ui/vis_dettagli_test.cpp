#include "ui/vis_dettagli.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <memory>

#include "ui_test_support.h"

namespace morvane {
namespace {

class VisDettagliTest : public ::testing::Test {
protected:
    QWidget owner;
    std::unique_ptr<VisDettagli> details;

    void SetUp() override {
        owner.setGeometry(200, 150, 385, 559);
        owner.show();
        details = std::make_unique<VisDettagli>(&owner);
    }

    QLabel* nomePgm() { return details->findChild<QLabel*>("NomePgm"); }
    QPlainTextEdit* listaDet() { return details->findChild<QPlainTextEdit*>("ListaDet"); }
    QPushButton* chiudi() { return details->findChild<QPushButton*>("Command1"); }
};

TEST_F(VisDettagliTest, IsAFixedToolWindowWithItsControlsInPlace) {
    ASSERT_NE(nomePgm(), nullptr);
    ASSERT_NE(listaDet(), nullptr);
    ASSERT_NE(chiudi(), nullptr);
    EXPECT_EQ(details->windowTitle(), "Dettagli");
    EXPECT_EQ(details->size(), QSize(313, 350));
    EXPECT_EQ(details->minimumSize(), details->maximumSize()) << "no resizing";
    const Qt::WindowFlags flags = details->windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);

    EXPECT_EQ(nomePgm()->geometry(), QRect(8, 8, 297, 17));
    EXPECT_EQ(listaDet()->geometry(), QRect(8, 32, 297, 281));
    EXPECT_EQ(chiudi()->geometry(), QRect(112, 320, 81, 25));
    EXPECT_EQ(chiudi()->text(), "Chiudi");
    EXPECT_TRUE(test::CentredOver(details->geometry(), owner.geometry()));
}

TEST_F(VisDettagliTest, ChiudiHoldsTheFocusWhenItOpensAndClosesIt) {
    details->show();
    details->activateWindow();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return details->isActiveWindow(); }));
    EXPECT_EQ(QApplication::focusWidget(), chiudi());

    chiudi()->click();
    EXPECT_FALSE(details->isVisible());
}

TEST_F(VisDettagliTest, ALongTextWrapsAndScrollsVertically) {
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QString(
                    "Riga %1 di un testo di dettaglio assai lungo, che non entra in una "
                    "sola riga della casella\r\n")
                    .arg(i);
    details->SetNomePgmCaption("Contabilita");
    details->SetListaDetText(text);
    details->show();
    QApplication::processEvents();

    QScrollBar* vertical = listaDet()->verticalScrollBar();
    EXPECT_TRUE(vertical->isVisible());
    EXPECT_GT(vertical->maximum(), 0) << "the scroll bar reaches past the first screen";
    EXPECT_FALSE(listaDet()->horizontalScrollBar()->isVisible());
    EXPECT_EQ(listaDet()->horizontalScrollBar()->maximum(), 0) << "long lines wrap instead";
    EXPECT_EQ(listaDet()->document()->blockCount(), 61) << "CR LF is one line end";
    EXPECT_GT(listaDet()->document()->firstBlock().layout()->lineCount(), 1);
    EXPECT_EQ(nomePgm()->text(), "Contabilita");
}

TEST_F(VisDettagliTest, LineEndsOfEveryKindBreakTheText) {
    struct Case {
        QString given;
        QString shown;
    };
    const Case cases[] = {
        {"", ""}, {"a\r\nb", "a\nb"}, {"a\nb", "a\nb"}, {"a\rb", "a\nb"}, {"a\r\n\r\nb", "a\n\nb"},
    };
    for (const Case& c : cases) {
        details->SetListaDetText(c.given);
        EXPECT_EQ(listaDet()->toPlainText(), c.shown) << c.given.toStdString();
    }
}

// No cancel button: Escape leaves the window open wherever the focus is; Chiudi and the
// frame's close button are the ways out.
TEST_F(VisDettagliTest, EscapeDoesNotCloseItTheFrameDoes) {
    details->SetListaDetText("Novita");
    details->show();
    details->activateWindow();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return details->isActiveWindow(); }));
    for (QWidget* holder : {static_cast<QWidget*>(chiudi()), static_cast<QWidget*>(listaDet())}) {
        holder->setFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(holder, &press);
        QApplication::sendEvent(holder, &release);
        QApplication::processEvents();
        EXPECT_TRUE(details->isVisible()) << holder->objectName().toStdString();
        EXPECT_EQ(details->result(), 0) << holder->objectName().toStdString();
    }
    EXPECT_EQ(listaDet()->toPlainText(), "Novita");

    details->close();  // the frame's close button
    EXPECT_FALSE(details->isVisible());
}

TEST_F(VisDettagliTest, TabInTheTextMovesTheFocusInsteadOfTypingATab) {
    details->SetListaDetText("Novita");
    details->show();
    details->activateWindow();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return details->isActiveWindow(); }));
    listaDet()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), listaDet());

    QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
    QApplication::sendEvent(listaDet(), &press);
    QApplication::processEvents();

    EXPECT_EQ(listaDet()->toPlainText(), "Novita");
    EXPECT_EQ(QApplication::focusWidget(), chiudi()) << "the next in the focus order";
}

}  // namespace
}  // namespace morvane
