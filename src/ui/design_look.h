#pragma once

#include <QColor>
#include <QFont>
#include <QRect>

#include "core/window.h"

namespace morvane {

// Both windows are laid out in twips, 15 to a pixel.
inline constexpr int kTwipsPerPixel = 15;
QRect TwipsRect(int left, int top, int width, int height);

// RGB 192,192,255, the background of both windows.
QColor FormBackground();
// The system's window background and window text: the colours of text boxes and lists.
QColor SystemWindowBackground();
QColor SystemWindowText();
QColor RowBackground(RowColor color);

// Verdana where it is installed, otherwise a close sans face.
QFont VerdanaFont(qreal pointSize, bool bold = false);
// Courier New, otherwise another monospaced face: the row captions are laid out in columns.
QFont CourierNewFont(qreal pointSize, bool bold = false);

}  // namespace morvane
