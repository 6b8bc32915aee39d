// What the three settings dialogs share: they belong to the monitor window that opened them
// (obj_Form), keep it disabled while they are open, refill their controls from the settings each
// time they are shown or resized, open their help page, and on closing, whatever the cause, hide
// the help window and enable obj_Form again.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <utility>

#include "views/monitor_window.h"

class QLineEdit;
class QPushButton;
class QTabWidget;

namespace kestrine {

class PictureBox;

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

  // The tab strip SSTab1 of the two channel dialogs, above their foot.
  QTabWidget* addChannelTabs();
  // The foot of the two channel dialogs: the help icon, then Bt_OK, which runs store, and
  // Bt_Cancell, which closes the dialog.
  std::pair<QPushButton*, QPushButton*> addChannelFoot(const std::function<void()>& store);

  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void unload();

  QPointer<MonitorWindow> obj_form_;
  int16_t help_page_;
  bool unloaded_ = false;
};

// Shows the dialog centred on owner and disables owner while the dialog is open (without an owner
// the dialog just shows).
void showOver(QWidget& dialog, QWidget* owner);

// " OK" in green or " NG" in red.
void showPresence(QLineEdit* box, bool ok);

}  // namespace kestrine
