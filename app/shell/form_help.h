// The help window FormHelp (one of the three help pages in a read-only text field, above every
// other window) and HelpWizard, through which the settings dialogs open and hide it.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>

class QPlainTextEdit;
class QPushButton;

namespace kestrine {

class ELM327_Info;

class FormHelp : public QWidget {
  Q_OBJECT

 public:
  // Caption from device.Application_title; opens centred on owner (when there is one).
  FormHelp(const ELM327_Info& device, QWidget* owner);

  // Puts the text into TB_View, replacing what was shown, and shows the window with the keyboard
  // focus. A hidden window opens beside `beside` (a dialog) when one is given, never over it
  // (the dialog moves aside where the screen has no room beside it); a visible one stays where it
  // is. keepClear (global) is what must stay in sight on a screen too small for both.
  void showText(const QString& text, QWidget* beside = nullptr, const QRect& keepClear = {});

  QPlainTextEdit* TB_View = nullptr;
  QPushButton* Bt_Close = nullptr;

 private:
  void placeBesideDialog(QWidget& dialog, const QRect& keepClear);
  // Escape or Enter: hidden, and the dialog it was opened from has the keyboard again.
  void closeByKey();

  QPointer<QWidget> owner_;
  QPointer<QWidget> beside_;
  bool placed_ = false;
};

namespace HelpWizard {

// The monitor window the help window belongs to (obj_Form) and the settings record it reads.
void setOwner(QWidget* obj_Form, const ELM327_Info* device);

// Page 1, 2 or 3: shows the help window (loading it if needed) with that page; any other number
// does nothing. Does nothing while no owner was set. A dialog that asks passes itself as beside
// and its buttons as keepClear: the help window opens next to it instead of over it.
void View_Help(int16_t page, QWidget* beside = nullptr, const QRect& keepClear = {});

// Hides the help window if it is visible (the settings dialogs call this when they close).
void Hide_Help();

// The loaded help window, or nullptr.
FormHelp* helpWindow();

// Unloads the help window (the monitor window's unload step).
void Unload();

}  // namespace HelpWizard

}  // namespace kestrine
