#include "ui/vis_dettagli.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "core/texts.h"
#include "ui/design_look.h"
#include "ui/program_text.h"

namespace morvane {

VisDettagli::VisDettagli(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName("VisDettagli");
    setWindowTitle(FromProgramText(texts::kDettagli));
    setFixedSize(313, 350);
    setFont(VerdanaFont(8.25));
    QPalette look = palette();
    look.setColor(QPalette::Window, FormBackground());
    setPalette(look);
    setAutoFillBackground(true);

    // Created first so that it comes first in the focus order and holds the focus at opening.
    m_command1 = new QPushButton(FromProgramText(texts::kChiudi), this);
    m_command1->setObjectName("Command1");
    m_command1->setGeometry(TwipsRect(1680, 4800, 1215, 375));
    m_command1->setDefault(true);
    connect(m_command1, &QPushButton::clicked, this, &QDialog::accept);

    m_nomePgm = new QLabel(FromProgramText(texts::kNomePgmDesign), this);
    m_nomePgm->setObjectName("NomePgm");
    m_nomePgm->setGeometry(TwipsRect(120, 120, 4455, 255));
    m_nomePgm->setTextFormat(Qt::PlainText);
    m_nomePgm->setFont(VerdanaFont(9.75, true));

    m_listaDet = new QPlainTextEdit(FromProgramText(texts::kListaDetDesign), this);
    m_listaDet->setObjectName("ListaDet");
    m_listaDet->setGeometry(TwipsRect(120, 480, 4455, 4215));
    m_listaDet->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_listaDet->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listaDet->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_listaDet->setFont(VerdanaFont(8.25));
    // Tab moves on to the next control, as in a text box of the host platform.
    m_listaDet->setTabChangesFocus(true);

    setTabOrder(m_command1, m_listaDet);
    m_command1->setFocus();

    if (parent != nullptr) {
        const QRect over = parent->window()->geometry();
        // The client areas' middles meet; move() would place the frame instead.
        setGeometry(over.x() + (over.width() - width()) / 2,
                    over.y() + (over.height() - height()) / 2, width(), height());
    }
}

void VisDettagli::keyPressEvent(QKeyEvent* e) {
    // The window has no cancel button, so Escape closes nothing: Chiudi and the frame's close
    // button are the ways out.
    if (e->matches(QKeySequence::Cancel)) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void VisDettagli::SetNomePgmCaption(const QString& text) { m_nomePgm->setText(text); }

void VisDettagli::SetListaDetText(const QString& text) {
    // A details text may end its lines with CR LF, CR or LF; each is one line end in the box.
    QString lines = text;
    lines.replace("\r\n", "\n");
    lines.replace('\r', '\n');
    m_listaDet->setPlainText(lines);
}

}  // namespace morvane
