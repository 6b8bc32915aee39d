/*
 * Creates the dialog that a menu command asks for, shows it over the given monitor window and
 * returns it; the two setting dialogs open through their shared base, the configuration writer
 * through showOver.
 */
#include "dialogs/dialogs.h"

#include "dialogs/form_common_setting.h"
#include "dialogs/form_frash_write.h"
#include "dialogs/form_option1.h"
#include "dialogs/form_option_an.h"
#include "look/fonts.h"
#include "views/message_box.h"

namespace kestrine {

QWidget* openCommonSetting(MonitorWindow& window, MonitorCommands& commands) {
  auto* dialog = new FormCommonSetting(window, commands);
  dialog->open();
  return dialog;
}

QWidget* openChannelSetting(MonitorWindow& window) {
  SettingDialog* dialog = nullptr;
  if (window.isAnalog())
    dialog = new FormOptionAN(window);
  else
    dialog = new FormOption1(window);
  dialog->open();
  return dialog;
}

QWidget* openFlashWrite(MonitorWindow& window) {
  // The writer is built without a parent widget, so the window would not delete it; the connection
  // below does.
  auto* dialog = new FormFrashWrite(window.device(), &window, &showMessageBox);
  dialog->setFont(gothicFont(9));
  showOver(*dialog, &window);
  // The program ends with the dialog open: its devices are released without a word.
  QObject::connect(&window, &QObject::destroyed, dialog, [dialog] { delete dialog; });
  return dialog;
}

}  // namespace kestrine
