// The keyboard of the program's own windows: Escape and Enter as in any dialog, a Tab chain in
// reading order, and the keyboard focus in the window that opens.
#pragma once

#include <QRect>
#include <functional>
#include <vector>

class QAbstractButton;
class QWidget;

namespace kestrine {

// Escape presses cancel; Enter (either key) presses ok, except on a focused push button, which is
// pressed itself. A disabled button is not pressed.
void bindDialogKeys(QWidget& window, QAbstractButton* ok, QAbstractButton* cancel);

// Escape and Enter both run close (the about and help windows).
void bindCloseKeys(QWidget& window, std::function<void()> close);

// The order in which a reader meets the rectangles: by rows from the top, left to right within a
// row. A row starts with the topmost rectangle left; another joins it when each one's vertical
// middle lies within the other's height.
std::vector<int> readingOrder(const std::vector<QRect>& places);

// Chains every control of window that Tab can reach in reading order, the controls of a frame
// (or a tab page) together before the next frame, and returns the first, or nullptr when there is
// none.
QWidget* setReadingTabOrder(QWidget& window);

// Shows window on top and gives it the keyboard focus: its focus widget, else `first`.
void showFocused(QWidget& window, QWidget* first);

}  // namespace kestrine
