// Units and colours of the monitor windows: layouts are given in twips (common/twips.h) and
// colours as 0x00BBGGRR values, as the settings files store them.
#pragma once

#include <QColor>
#include <cstdint>

#include "common/twips.h"

class QWidget;

namespace kestrine {

// Colours every monitor window uses: the window's background, the dark boxes (status text, panels,
// names) and a bit LED that shows nothing.
inline constexpr int32_t kWindowBack = 0x404040;
inline constexpr int32_t kDarkBox = 0x505050;
inline constexpr int32_t kBitLedOff = 0x000000;

// 0x00BBGGRR: red in the low byte.
inline QColor bgrColor(int32_t value) {
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

inline int32_t bgrValue(const QColor& colour) {
  return colour.red() | (colour.green() << 8) | (colour.blue() << 16);
}

// Background of a picture box, label or the window; text boxes get their Base role too.
void setBackColor(QWidget* widget, int32_t colour);
// Text colour of a label or text box.
void setForeColor(QWidget* widget, int32_t colour);
// The colour a widget's background shows, as 0x00BBGGRR.
int32_t backColorOf(const QWidget* widget);

}  // namespace kestrine
