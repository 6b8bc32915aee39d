#include "dialog_fixture.h"

#include <QAbstractButton>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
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

void expectEveryTabInSight(const QTabWidget* tabs) {
  const QTabBar* bar = tabs->tabBar();
  ASSERT_TRUE(bar->isVisible());
  const QRect strip = QRect(bar->mapTo(tabs, QPoint()), bar->size()) & tabs->rect();
  for (const QToolButton* arrow : bar->findChildren<QToolButton*>())
    EXPECT_FALSE(arrow->isVisible()) << "a scroll arrow is shown";
  for (int i = 0; i < tabs->count(); ++i) {
    const QRect tab = bar->tabRect(i);
    EXPECT_TRUE(strip.contains(QRect(bar->mapTo(tabs, tab.topLeft()), tab.size())))
        << "tab " << i << " at " << tab.x() << "," << tab.y() << " " << tab.width() << "x"
        << tab.height() << " outside the strip " << strip.x() << " " << strip.width();
    // The style clips a caption to this part of its tab.
    QStyleOptionTab option;
    option.initFrom(bar);
    option.rect = tab;
    option.shape = bar->shape();
    option.text = bar->tabText(i);
    if (i == bar->currentIndex()) option.state |= QStyle::State_Selected;
    const QRect text = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &option, bar);
    EXPECT_LE(bar->fontMetrics().horizontalAdvance(option.text), text.width())
        << "caption of tab " << i << " cut";
  }
}

}  // namespace kestrine::test
