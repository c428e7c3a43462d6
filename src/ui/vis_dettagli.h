#pragma once

#include <QDialog>

class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace morvane {

// The detail window: one package's name and the details text the service sent for it. Made
// anew for each use and discarded when closed; nothing in it is read back.
class VisDettagli final : public QDialog {
    Q_OBJECT

public:
    // Centred over parent when there is one.
    explicit VisDettagli(QWidget* parent = nullptr);

    void SetNomePgmCaption(const QString& text);
    void SetListaDetText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    QPushButton* m_command1 = nullptr;
    QLabel* m_nomePgm = nullptr;
    QPlainTextEdit* m_listaDet = nullptr;
};

}  // namespace morvane
