// What the three settings dialogs share: they belong to the monitor window that opened them
// (obj_Form), keep it disabled while they are open, refill their controls from the settings each
// time they are shown or resized, open their help page, and on closing, whatever the cause, hide
// the help window and enable obj_Form again.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "dialogs/setting_rules.h"
#include "views/monitor_window.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace kestrine {

class PictureBox;
struct Units;

class SettingDialog : public QWidget {
  Q_OBJECT

 public:
  ~SettingDialog() override;

  MonitorWindow* obj_Form() const { return obj_form_; }

  // Shows the dialog centred on obj_Form and disables obj_Form.
  void open();

  // Fills every control from the settings.
  virtual void read_setting() = 0;

 protected:
  SettingDialog(MonitorWindow& owner, int16_t helpPage, Qt::WindowFlags flags);

  void setObjForm(MonitorWindow& window);

  // The help icon Img_Help_Setting, placed in twips; a click opens the dialog's help page.
  PictureBox* addHelpIcon(QWidget* parent, const QRect& twips);

  // Client size in twips.
  void setClientTwips(int width, int height);

  // Bt_OK and Bt_Cancell together, in global coordinates: what the help window must not cover.
  QRect footButtonsArea() const;

  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void unload();

  QPointer<MonitorWindow> obj_form_;
  int16_t help_page_;
  bool unloaded_ = false;
};

// A number box of a panel, the label beside it that says why it refuses a text, and what it takes.
template <typename Panel>
struct CheckedNumber {
  QLineEdit* Panel::*box;
  QLabel* Panel::*reason;
  NumberBox kind;
};

// The two channel dialogs: the tab strip SSTab1 above a foot with the help icon, Bt_OK and
// Bt_Cancell.
class ChannelSettingDialog : public SettingDialog {
 public:
  QTabWidget* SSTab1() const { return tabs_; }
  QPushButton* Bt_OK() const { return ok_; }
  QPushButton* Bt_Cancell() const { return cancel_; }

 protected:
  using SettingDialog::SettingDialog;

  // Adds SSTab1.
  QTabWidget* addChannelTabs();
  // Adds the foot: Bt_OK runs store unless a number box refuses its text, Bt_Cancell closes the
  // dialog.
  void addChannelFoot(const std::function<void()>& store);

  // While a box's text is one it cannot store, its label says why, as the text is typed or
  // filled in, and OK stores nothing.
  void checkNumber(QLineEdit* box, QLabel* reason, NumberBox kind);
  template <typename Panel>
  void checkNumbers(const Panel& panel, std::span<const CheckedNumber<Panel>> numbers) {
    for (const CheckedNumber<Panel>& number : numbers)
      checkNumber(panel.*number.box, panel.*number.reason, number.kind);
  }

  // OK's share of the units: into the settings record, and into units.conf once any unit was
  // set. A file that cannot be written is said in a message box and on stderr; the units still
  // hold for this session.
  void storeUnits(const Units& units);

 private:
  // Brings the first box that refuses its text into sight, with the keyboard; false when none
  // does.
  bool showRefusedNumber();

  struct Number {
    QLineEdit* box;
    NumberBox kind;
  };

  QTabWidget* tabs_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::vector<Number> numbers_;
};

// Shows the dialog centred on owner with the keyboard focus and its Tab chain in reading order,
// and disables owner while the dialog is open (without an owner the dialog just shows).
void showOver(QWidget& dialog, QWidget* owner);

// " OK" in green or " NG" in red.
void showPresence(QLineEdit* box, bool ok);

}  // namespace kestrine
