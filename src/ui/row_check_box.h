#pragma once

#include <QCheckBox>

namespace morvane {

// A package row's check box: a click anywhere on the control, the empty end of the row
// included, toggles it, as a check box of the host platform does. Qt's own takes only the
// box and its text.
class RowCheckBox final : public QCheckBox {
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace morvane
