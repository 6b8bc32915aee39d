// The settings dialogs ask for a help page here; the shell, which owns the help window, answers.
// So the dialogs need nothing of the shell.
#pragma once

#include <QRect>
#include <cstdint>
#include <functional>

class QWidget;

namespace kestrine {

struct HelpHandlers {
  // Shows page (1 to 3) beside the dialog `beside`, keeping keepClear (global) in sight.
  std::function<void(int16_t page, QWidget* beside, const QRect& keepClear)> show;
  std::function<void()> hide;
};

// Set by the shell when it takes the help window into use; empty handlers: nothing happens.
void setHelpHandlers(HelpHandlers handlers);

void showHelp(int16_t page, QWidget* beside, const QRect& keepClear);
void hideHelp();

}  // namespace kestrine
