#include "ui/design_look.h"

#include <QGuiApplication>
#include <QPalette>

namespace morvane {

QRect TwipsRect(int left, int top, int width, int height) {
    return {left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
            height / kTwipsPerPixel};
}

QColor FormBackground() { return {192, 192, 255}; }

QColor SystemWindowBackground() { return QGuiApplication::palette().color(QPalette::Base); }

QColor SystemWindowText() { return QGuiApplication::palette().color(QPalette::Text); }

QColor RowBackground(RowColor color) {
    switch (color) {
        case RowColor::WindowBackground:
            return SystemWindowBackground();
        case RowColor::InWork:
            return {224, 224, 224};
        case RowColor::Installed:
            return {128, 255, 128};
        case RowColor::Failed:
            return {255, 128, 128};
    }
    return SystemWindowBackground();
}

QFont VerdanaFont(qreal pointSize, bool bold) {
    QFont font;
    font.setFamilies({"Verdana", "DejaVu Sans"});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QFont CourierNewFont(qreal pointSize, bool bold) {
    QFont font;
    font.setFamilies({"Courier New", "DejaVu Sans Mono"});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

}  // namespace morvane
