// Every message box of the monitor windows goes through here, so tests can answer them without
// a modal loop.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

namespace kestrine {

struct MessageBoxRequest {
  QWidget* parent = nullptr;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};

using MessageBoxHandler = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;

// Shows the box modally (or hands it to the installed handler) and returns the button pressed.
QMessageBox::StandardButton showMessageBox(const MessageBoxRequest& request);

// Installs a handler in place of the modal box; an empty handler brings the box back. Returns the
// handler that was installed before.
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

}  // namespace kestrine
