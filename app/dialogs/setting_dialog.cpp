#include "dialogs/setting_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>
#include <cstdio>

#include "dialogs/dialog_controls.h"
#include "dialogs/dialog_resources.h"
#include "look/fonts.h"
#include "look/help_request.h"
#include "look/window_keys.h"
#include "settings/elm327_info.h"
#include "settings/units.h"
#include "views/message_box.h"
#include "views/monitor_controls.h"
#include "views/view_style.h"

namespace kestrine {

namespace {

constexpr int32_t kPresentColour = 0x0BA000;  // RGB(0, 160, 11)
constexpr int32_t kAbsentColour = 0x0000FF;   // RGB(255, 0, 0)
constexpr double kDialogPointSize = 9;
// Room the style may leave beside the tab strip.
constexpr int kTabStripInset = 4;

// Tabs that share the strip's width equally: tabs of their natural width do not all fit, and the
// last channels would hide behind scroll arrows.
class SharedWidthTabBar : public QTabBar {
 public:
  explicit SharedWidthTabBar(int width) : width_(width) { setUsesScrollButtons(false); }

  // What the narrowest share leaves beside the widest caption.
  int captionRoom() const {
    int widest = 0;
    for (int i = 0; i < count(); ++i)
      widest = std::max(widest, fontMetrics().horizontalAdvance(tabText(i)));
    return count() > 0 ? width_ / count() - widest : 0;
  }

 protected:
  QSize tabSizeHint(int index) const override {
    QSize hint = QTabBar::tabSizeHint(index);
    if (const int n = count(); n > 0) hint.setWidth(width_ / n + (index < width_ % n ? 1 : 0));
    return hint;
  }
  QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }

 private:
  int width_;
};

// The style's padding beside a caption, cut to what a shared tab leaves: the style clips a
// caption to the tab less its padding.
class TabPaddingStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    const int padding = QProxyStyle::pixelMetric(metric, option, widget);
    const auto* bar = dynamic_cast<const SharedWidthTabBar*>(widget);
    if (metric != PM_TabBarTabHSpace || !bar) return padding;
    return std::clamp(bar->captionRoom(), 0, padding);
  }
};

class ChannelTabs : public QTabWidget {
 public:
  ChannelTabs(QWidget* parent, int barWidth) : QTabWidget(parent) {
    auto* bar = new SharedWidthTabBar(barWidth);
    auto* style = new TabPaddingStyle;
    style->setParent(bar);
    bar->setStyle(style);
    setTabBar(bar);
  }
};

void centreOn(QWidget& dialog, const QWidget& owner) {
  QRect frame(QPoint(), dialog.frameSize());
  frame.moveCenter(owner.frameGeometry().center());
  dialog.move(frame.topLeft());
}

}  // namespace

SettingDialog::SettingDialog(MonitorWindow& owner, int16_t helpPage, Qt::WindowFlags flags)
    : QWidget(nullptr, flags), help_page_(helpPage) {
  // A top-level window of its own: as a child it would be disabled together with obj_Form.
  setAttribute(Qt::WA_DeleteOnClose);
  setFont(gothicFont(kDialogPointSize));
  setObjForm(owner);
}

SettingDialog::~SettingDialog() {
  unload();
}

void SettingDialog::setObjForm(MonitorWindow& window) {
  if (obj_form_) disconnect(obj_form_, nullptr, this, nullptr);
  obj_form_ = &window;
  // A dialog outliving its window (the program ends) closes with it.
  connect(&window, &QObject::destroyed, this, [this] {
    obj_form_ = nullptr;
    close();
  });
}

void SettingDialog::open() {
  showOver(*this, obj_form_);
}

PictureBox* SettingDialog::addHelpIcon(QWidget* parent, const QRect& twips) {
  auto* icon = qobject_cast<PictureBox*>(makeControl(
      parent, ControlKind::Picture, QStringLiteral("Img_Help_Setting"), QString(), twips));
  icon->setPixmap(dialogPicture(DialogPicture::Help));
  icon->setCursor(Qt::PointingHandCursor);
  icon->actAsButton();
  connect(icon, &PictureBox::clicked, this,
          [this] { showHelp(help_page_, this, footButtonsArea()); });
  return icon;
}

QRect SettingDialog::footButtonsArea() const {
  QRect area;
  for (const char* name : {"Bt_OK", "Bt_Cancell"}) {
    if (auto* button = findChild<QWidget*>(QLatin1String(name), Qt::FindDirectChildrenOnly))
      area |= QRect(button->mapToGlobal(QPoint()), button->size());
  }
  return area;
}

void SettingDialog::setClientTwips(int width, int height) {
  setFixedSize(twipsSize(width, height));
}

QTabWidget* ChannelSettingDialog::addChannelTabs() {
  const QRect place = twipsRect(120, 120, 9600, 7440);
  tabs_ = new ChannelTabs(this, place.width() - kTabStripInset);
  tabs_->setObjectName(QStringLiteral("SSTab1"));
  tabs_->setGeometry(place);
  return tabs_;
}

void ChannelSettingDialog::addChannelFoot(const std::function<void()>& store) {
  addHelpIcon(this, {120, 7800, 285, 285});
  ok_ = qobject_cast<QPushButton*>(makeControl(this, ControlKind::Button, QStringLiteral("Bt_OK"),
                                               QStringLiteral("OK"), {6360, 7740, 1605, 420}));
  cancel_ = qobject_cast<QPushButton*>(
      makeControl(this, ControlKind::Button, QStringLiteral("Bt_Cancell"),
                  QStringLiteral("キャンセル"), {8115, 7740, 1605, 420}));
  connect(ok_, &QPushButton::clicked, this, [this, store] {
    if (!showRefusedNumber()) store();
  });
  connect(cancel_, &QPushButton::clicked, this, &QWidget::close);
  bindDialogKeys(*this, ok_, cancel_);
}

void ChannelSettingDialog::checkNumber(QLineEdit* box, QLabel* reason, NumberBox kind) {
  const QPalette refusing = reason->palette();
  const auto check = [box, reason, kind, refusing] {
    const QString why = numberRefusal(kind, box->text());
    const QString hint = numberHint(kind, box->text());
    reason->setText(why.isEmpty() ? hint : why);
    // A hint is no refusal: it takes the dialog's text colour.
    reason->setPalette(why.isEmpty() && !hint.isEmpty() ? box->parentWidget()->palette()
                                                        : refusing);
    // Read out with the box by a screen reader.
    box->setAccessibleDescription(reason->text());
  };
  connect(box, &QLineEdit::textChanged, reason, check);
  check();
  numbers_.push_back({box, kind});
}

void ChannelSettingDialog::storeUnits(const Units& units) {
  ELM327_Info& device = obj_Form()->device();
  const bool changed = units != device.units;
  device.units = units;
  // Where no unit was ever set, no units.conf appears.
  if (device.unitsPath.isEmpty() || (!changed && units.isEmpty())) return;
  QString error;
  if (writeUnitsFile(device.unitsPath, units, &error)) return;
  std::fprintf(stderr, "kestrine: 単位を保存できませんでした: %s\n", qPrintable(error));
  showMessageBox(
      {this, QMessageBox::Warning, device.Application_title,
       QStringLiteral("単位を保存できませんでした。この設定は終了までの間だけ有効です。\n%1")
           .arg(error),
       QMessageBox::Ok});
}

bool ChannelSettingDialog::showRefusedNumber() {
  for (const Number& number : numbers_) {
    if (numberRefusal(number.kind, number.box->text()).isEmpty()) continue;
    for (int i = 0; i < tabs_->count(); ++i)
      if (tabs_->widget(i)->isAncestorOf(number.box)) tabs_->setCurrentIndex(i);
    number.box->setFocus(Qt::OtherFocusReason);
    number.box->selectAll();
    return true;
  }
  return false;
}

void SettingDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  read_setting();
}

void SettingDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (isVisible()) read_setting();
}

void SettingDialog::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted()) unload();
}

void SettingDialog::unload() {
  if (unloaded_) return;
  unloaded_ = true;
  hideHelp();
  if (obj_form_) obj_form_->setEnabled(true);
}

void showOver(QWidget& dialog, QWidget* owner) {
  if (owner) centreOn(dialog, *owner);
  dialog.show();
  // Once shown, when the tab widgets have laid out their pages below their strips.
  QWidget* first = setReadingTabOrder(dialog);
  // Before the owner is disabled: the keyboard goes to the dialog, not back to the owner.
  showFocused(dialog, first);
  if (owner) owner->setEnabled(false);
}

void showPresence(QLineEdit* box, bool ok) {
  box->setText(ok ? QStringLiteral(" OK") : QStringLiteral(" NG"));
  setForeColor(box, ok ? kPresentColour : kAbsentColour);
}

}  // namespace kestrine
