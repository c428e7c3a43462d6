#include "ui/vis_dettagli.h"

#include <gtest/gtest.h>

#include <QApplication>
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

}  // namespace
}  // namespace morvane
