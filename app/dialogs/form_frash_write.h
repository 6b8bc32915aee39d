// FormFrashWrite: writes the configuration block of this system into every digital I/O device
// connected, through a device object of its own (not the sampling engine's).
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "views/message_box.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kestrine {

class ELM327_Info;
class USB_IO_IF;

class FormFrashWrite : public QWidget {
  Q_OBJECT

 public:
  // showMessage shows the message boxes (the program's one replaceable box); obj_Form is the
  // monitor window that opened the dialog and is enabled again when it closes.
  FormFrashWrite(const ELM327_Info& device, QWidget* obj_Form, MessageBoxHandler showMessage);
  ~FormFrashWrite() override;

  QPointer<QWidget> obj_Form;

  QPlainTextEdit* TB_Board1 = nullptr;
  QPushButton* Bt_Search = nullptr;
  QLabel* Lb_SearchResult = nullptr;
  QPushButton* Bt_Write = nullptr;
  QPushButton* Bt_OK = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void search();
  void write();
  void showUnplugMessage();

  const ELM327_Info& device_;
  MessageBoxHandler show_message_;
  // Created on first use; released, with its handles closed, when the dialog closes.
  std::unique_ptr<USB_IO_IF> io_;
};

// The result texts of the label.
QString flashSearchResultText(int found);
QString flashWriteResultText(int written, int found);

}  // namespace kestrine
