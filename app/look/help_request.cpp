#include "look/help_request.h"

#include <utility>

namespace kestrine {

namespace {

// GUI thread only, as the windows that use it.
HelpHandlers& handlers() {
  static HelpHandlers current;
  return current;
}

}  // namespace

void setHelpHandlers(HelpHandlers handlers_) {
  handlers() = std::move(handlers_);
}

void showHelp(int16_t page, QWidget* beside, const QRect& keepClear) {
  if (handlers().show) handlers().show(page, beside, keepClear);
}

void hideHelp() {
  if (handlers().hide) handlers().hide();
}

}  // namespace kestrine
