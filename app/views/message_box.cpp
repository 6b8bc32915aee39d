/*
 * Shows a message box, or lets one handler, shared by the whole process, answer in its place.
 */
#include "message_box.h"

#include <utility>

#include "look/japanese_texts.h"

namespace kestrine {

namespace {

MessageBoxHandler& installedHandler() {
  static MessageBoxHandler handler;
  return handler;
}

}  // namespace

QMessageBox::StandardButton showMessageBox(const MessageBoxRequest& request) {
  if (const MessageBoxHandler& handler = installedHandler()) return handler(request);
  QMessageBox box(request.icon, request.title, request.text, request.buttons, request.parent);
  setJapaneseButtonTexts(box);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler) {
  // The old handler is moved out to the caller, who can pass it back later to restore it.
  return std::exchange(installedHandler(), std::move(handler));
}

}  // namespace kestrine
