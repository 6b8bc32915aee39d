#include "dialog_fixture.h"

#include <QAbstractButton>
#include <QPalette>
#include <QScreen>
#include <QTest>
#include <utility>

#include "shell/form_help.h"
#include "views/monitor_views.h"
#include "views/view_style.h"

namespace kestrine::test {

namespace {

constexpr const char* kSimulatorFolder = "KESTRINE_HID_SIM_DIR";

}  // namespace

DialogFixture::DialogFixture() {
  form_bg_.journalFolder = no_devices_.filePath(QStringLiteral(".journal"));
  qputenv(kSimulatorFolder, no_devices_.path().toUtf8());
  device.Param_ALL_Clear();
  usbIo.Param_ALL_Clear();
  probe.Param_ALL_Clear();
}

DialogFixture::~DialogFixture() {
  HelpWizard::Unload();
  HelpWizard::setOwner(nullptr, nullptr);
  // Dialogs still open close with their window; their deletion is posted.
  for (auto& window : windows_) window.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  qunsetenv(kSimulatorFolder);
}

MonitorWindow* DialogFixture::monitorWindow(int viewCh) {
  std::unique_ptr<MonitorWindow>& window = windows_.at(static_cast<std::size_t>(viewCh - 1));
  if (!window) {
    window = createMonitorWindow(viewCh, {&device, &usbIo, &probe, &form_bg_}, *this);
    HelpWizard::setOwner(window.get(), &device);
  }
  return window.get();
}

MonitorWindow& DialogFixture::show(int viewCh) {
  device.t_ViewCh = viewCh;
  MonitorWindow* window = monitorWindow(viewCh);
  window->show();
  return *window;
}

ColourAnswers::ColourAnswers(std::optional<int32_t> answer) {
  previous_ = setColourChooser([this, answer](QWidget*, int32_t) {
    ++asked;
    return answer;
  });
}

ColourAnswers::~ColourAnswers() {
  setColourChooser(previous_);
}

MessageAnswers::MessageAnswers(QMessageBox::StandardButton answer) {
  previous_ = setMessageBoxHandler([this, answer](const MessageBoxRequest& request) {
    shown.push_back(request);
    return answer;
  });
}

MessageAnswers::~MessageAnswers() {
  setMessageBoxHandler(previous_);
}

QString indexed(const char* name, int index) {
  return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

void click(QWidget* target) {
  // Buttons on a tab that is not shown take the click as the operator's would, through click().
  if (auto* button = qobject_cast<QAbstractButton*>(target))
    button->click();
  else
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
}

void type(QLineEdit* box, const QString& text) {
  // As typed over a selection; key clicks would only carry Latin-1 characters.
  box->selectAll();
  box->insert(text);
}

int32_t foreground(const QWidget* widget) {
  return bgrValue(widget->palette().color(QPalette::Text));
}

void expectHelpClearOfTheButtons(QWidget* dialog) {
  click(control(dialog, QStringLiteral("Img_Help_Setting")));
  FormHelp* help = HelpWizard::helpWindow();
  ASSERT_NE(help, nullptr);
  ASSERT_TRUE(help->isVisible());
  const QRect placed = help->frameGeometry();
  EXPECT_TRUE(dialog->screen()->availableGeometry().contains(placed));
  for (const char* name : {"Bt_OK", "Bt_Cancell"}) {
    const QWidget* button = control(dialog, QLatin1String(name));
    const QRect area(button->mapToGlobal(QPoint()), button->size());
    EXPECT_FALSE(placed.intersects(area)) << name << " covered";
  }
}

}  // namespace kestrine::test
