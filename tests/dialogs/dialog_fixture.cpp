#include "dialog_fixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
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

// The environment variable that the constructor points at the fixture's own folder and the
// destructor removes. It holds for the whole process, so tests using the fixture must not overlap
// within one.
constexpr const char* kSimulatorFolder = "KESTRINE_HID_SIM_DIR";

// What a frame paints by itself, without its controls: its border, and its caption unless the
// caption's colour is made clear.
QImage paintedAlone(QGroupBox* frame, bool withCaption) {
  // The palette is changed only for the painting and put back before returning, as the same frame
  // is painted again and its dialog is still in use.
  const QPalette shown = frame->palette();
  if (!withCaption) {
    QPalette clear = shown;
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      clear.setColor(group, QPalette::WindowText, Qt::transparent);
    frame->setPalette(clear);
  }
  // An image with alpha, filled clear, so that a pixel that is not fully transparent afterwards is
  // one the frame painted.
  QImage image(frame->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // The empty flags matter: the default ones would also draw the child controls and the window
  // background, and everything would count as painted.
  frame->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  frame->setPalette(shown);
  return image;
}

// Goes by alpha and not by colour, so faint smoothed edges of letters and lines count too.
std::vector<QPoint> paintedPoints(const QImage& image) {
  std::vector<QPoint> points;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) != 0) points.emplace_back(x, y);
  return points;
}

QString describe(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A frame as root sees it: where it paints its border and its caption, and where its caption is.
struct FrameLines {
  // Serves to recognise the frame when walking up from a control. The order of the fields is the
  // order frameLines() fills them in.
  const QGroupBox* frame;
  // Pixels painted with the caption's colour made clear: the line alone, with the gap the style
  // leaves for the caption.
  std::vector<QPoint> border;
  // Border and caption together; what is here and not in border is the caption's text.
  std::vector<QPoint> painted;
  // Where the style says the caption is. It stays null for a blank title, and the caption checks
  // skip such a frame.
  QRect caption;
  // The smallest rectangle around the border's pixels. Its top is the height of the upper line,
  // usually below the widget's own top edge.
  QRect borderBounds;
};

FrameLines frameLines(QGroupBox* frame, const QWidget* root) {
  const QPoint offset = frame->mapTo(root, QPoint());
  FrameLines lines{frame, paintedPoints(paintedAlone(frame, false)),
                   paintedPoints(paintedAlone(frame, true)), QRect(), QRect()};
  // Painting gives points counted from the frame's corner; both lists are shifted so that nested
  // frames and controls can be compared in one system.
  for (std::vector<QPoint>* points : {&lines.border, &lines.painted})
    for (QPoint& point : *points) point += offset;
  // Starts from a null rectangle, which the union ignores, and grows by one pixel at a time.
  for (const QPoint& point : lines.border) lines.borderBounds |= QRect(point, QSize(1, 1));
  if (!frame->title().trimmed().isEmpty()) {
    QStyleOptionGroupBox option;
    option.initFrom(frame);
    option.text = frame->title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    lines.caption =
        frame->style()
            ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame)
            .translated(offset);
  }
  return lines;
}

int paintedWithin(const std::vector<QPoint>& points, const QRect& area) {
  return static_cast<int>(std::count_if(points.begin(), points.end(),
                                        [&](const QPoint& p) { return area.contains(p); }));
}

// The width a button's text has: what its style leaves beside the indicator, or inside the margins.
int textRoom(const QAbstractButton* button) {
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  const QStyle* style = button->style();
  // Radio buttons and check boxes share their width with an indicator, so the style is asked for
  // the part left to the text. Other buttons lose a margin on both sides.
  if (qobject_cast<const QRadioButton*>(button))
    return style->subElementRect(QStyle::SE_RadioButtonContents, &option, button).width();
  if (qobject_cast<const QCheckBox*>(button))
    return style->subElementRect(QStyle::SE_CheckBoxContents, &option, button).width();
  return button->width() - 2 * style->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
}

int indicatorHeight(const QAbstractButton* button) {
  return button->style()->pixelMetric(qobject_cast<const QRadioButton*>(button)
                                          ? QStyle::PM_ExclusiveIndicatorHeight
                                          : QStyle::PM_IndicatorHeight,
                                      nullptr, button);
}

}  // namespace

// The records start cleared, so a test sets just the fields it is about. The journal goes into the
// fixture's own folder too.
DialogFixture::DialogFixture() {
  form_bg_.journalFolder = no_devices_.filePath(QStringLiteral(".journal"));
  qputenv(kSimulatorFolder, no_devices_.path().toUtf8());
  device.Param_ALL_Clear();
  usbIo.Param_ALL_Clear();
  probe.Param_ALL_Clear();
}

DialogFixture::~DialogFixture() {
  // The help lets go of its window and of `device` first, as both are about to be destroyed.
  HelpWizard::Unload();
  HelpWizard::setOwner(nullptr, nullptr);
  // Dialogs still open close with their window; their deletion is posted.
  for (auto& window : windows_) window.reset();
  // Delivers the posted deletions while the fixture's records still exist, so dialogs do not
  // outlive what they refer to.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  qunsetenv(kSimulatorFolder);
}

// Creates the window at the first request and returns the same one afterwards. windows_ keeps
// ownership, so callers must not delete it. Mode 1 is slot 0; mode 0 would wrap to a huge index,
// and at() throws instead of reading outside.
MonitorWindow* DialogFixture::monitorWindow(int viewCh) {
  std::unique_ptr<MonitorWindow>& window = windows_.at(static_cast<std::size_t>(viewCh - 1));
  if (!window) {
    window = createMonitorWindow(viewCh, {&device, &usbIo, &probe, &form_bg_}, *this);
    // Done at creation only: asking again for an existing window does not move the help back to
    // it.
    HelpWizard::setOwner(window.get(), &device);
  }
  return window.get();
}

MonitorWindow& DialogFixture::show(int viewCh) {
  // Record and visible window must agree, as the dialogs read the mode from the record. Other
  // windows already shown are not hidden.
  device.t_ViewCh = viewCh;
  MonitorWindow* window = monitorWindow(viewCh);
  window->show();
  return *window;
}

ColourAnswers::ColourAnswers(std::optional<int32_t> answer) {
  // The handler captures `this` to count, so the object must stay where it is until its destructor
  // has put the previous handler back. An empty answer stands for a cancelled chooser.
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
    // Requests are kept in the order they come, and each gets the same answer at once, so no box
    // waits for an operator.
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
  // insert() replaces the selection, so an empty text clears the box.
  box->insert(text);
}

// Red is in the low byte: pure red reads 0x0000FF.
int32_t foreground(const QWidget* widget) {
  return bgrValue(widget->palette().color(QPalette::Text));
}

void expectHelpClearOfTheButtons(QWidget* dialog) {
  click(control(dialog, QStringLiteral("Img_Help_Setting")));
  FormHelp* help = HelpWizard::helpWindow();
  // A failed ASSERT leaves this function but not the test that called it.
  ASSERT_NE(help, nullptr);
  ASSERT_TRUE(help->isVisible());
  // Includes the title bar and borders, which can cover a button as well. It is in screen
  // coordinates, hence mapToGlobal() for the buttons below.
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
  // Cut to the tab widget, since a bar wider than its widget would otherwise count as visible
  // along its full length.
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
    // A style may give the selected tab another text area, so the option has to carry that state.
    if (i == bar->currentIndex()) option.state |= QStyle::State_Selected;
    const QRect text = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &option, bar);
    EXPECT_LE(bar->fontMetrics().horizontalAdvance(option.text), text.width())
        << "caption of tab " << i << " cut";
  }
}

QLabel* refusalOf(const QWidget* dialog, const char* name, int index) {
  // "TB_Font_size" is refused by "Lb_Font_size_Refused".
  const QString label = QStringLiteral("Lb_%1_Refused").arg(QLatin1String(name).mid(3));
  // mid(3) drops "TB_": "TB_Font_size" with index 2 leads to "Lb_Font_size_Refused(2)".
  return control<QLabel>(dialog, indexed(label.toLatin1().constData(), index));
}

// The reason must appear while typing, in the label and for screen readers, before OK is pressed.
// OK must then keep the dialog open and lead the operator back to the box from another tab. The
// dialog needs at least two tabs.
void expectRefusedAtOK(QWidget* dialog, const char* name, int index, const QString& text,
                       const QString& reason) {
  auto* box = control<QLineEdit>(dialog, indexed(name, index));
  auto* tabs = control<QTabWidget>(dialog, QStringLiteral("SSTab1"));
  ASSERT_TRUE(box && tabs);
  type(box, text);
  EXPECT_EQ(refusalOf(dialog, name, index)->text(), reason);
  EXPECT_EQ(box->accessibleDescription(), reason);
  // Another tab than the box's is shown.
  tabs->setCurrentIndex(tabs->widget(0)->isAncestorOf(box) ? 1 : 0);
  click(control(dialog, QStringLiteral("Bt_OK")));
  EXPECT_TRUE(dialog->isVisible()) << "OK closed the dialog";
  EXPECT_TRUE(tabs->currentWidget()->isAncestorOf(box)) << "the box's tab is not shown";
  EXPECT_TRUE(refusalOf(dialog, name, index)->isVisible());
  // Asks the dialog for its focus widget, which holds even when the window is not the active one.
  EXPECT_EQ(dialog->focusWidget(), box);
}

void expectRefusalsBesideTheirBoxes(const QWidget* root) {
  // The first group is the name, the second the index with its brackets: "Lb_Font_size_Refused(1)"
  // gives "Font_size" and "(1)", hence the box "TB_Font_size(1)".
  const QRegularExpression refusal(QStringLiteral("^Lb_(.+)_Refused(\\(\\d+\\))$"));
  // Visible widgets without child widgets. Containers are left out, because a label always
  // overlaps the frame or page it stands on.
  std::vector<const QWidget*> controls;
  for (const QWidget* widget : root->findChildren<QWidget*>())
    if (widget->isVisibleTo(root) && widget->findChildren<QWidget*>().isEmpty())
      controls.push_back(widget);
  const auto placeOf = [root](const QWidget* widget) {
    return QRect(widget->mapTo(root, QPoint()), widget->size());
  };
  int seen = 0;
  for (const QLabel* label : root->findChildren<QLabel*>()) {
    const QRegularExpressionMatch match = refusal.match(label->objectName());
    if (!match.hasMatch()) continue;
    ++seen;
    const std::string what = label->objectName().toStdString();
    const auto* box =
        root->findChild<QLineEdit*>(QStringLiteral("TB_") + match.captured(1) + match.captured(2));
    ASSERT_NE(box, nullptr) << what;
    EXPECT_TRUE(label->isVisibleTo(root) && !label->text().isEmpty()) << what;
    const QRect place = placeOf(label);
    const QRect beside = placeOf(box);
    // The largest of the four gaps is the distance. A box ending at x 109 and a label starting at
    // 115 on the same row give 6, as the other three are negative; overlapping places give a
    // negative number and pass here.
    const int apart = std::max({place.left() - beside.right(), beside.left() - place.right(),
                                place.top() - beside.bottom(), beside.top() - place.bottom()});
    EXPECT_LE(apart, 3 * beside.height()) << what << " far from its box";
    for (const QWidget* other : controls) {
      if (other != label) {
        EXPECT_FALSE(place.intersects(placeOf(other)))
            << what << " covers " << other->objectName().toStdString();
      }
    }
  }
  // Without a single refusal label the loop would check nothing and pass.
  EXPECT_GT(seen, 0);
}

void expectCaptionsAndOptionsClearOfFrameLines(QWidget* root) {
  std::vector<FrameLines> frames;
  for (QGroupBox* frame : root->findChildren<QGroupBox*>())
    if (frame->isVisibleTo(root)) frames.push_back(frameLines(frame, root));
  ASSERT_FALSE(frames.empty());
  const auto name = [](const QObject* object) { return object->objectName().toStdString(); };
  // Finds the nearest enclosing frame, or null for a control directly on root. It returns a
  // pointer into `frames`, so that list must not grow from here on.
  const auto lineOf = [&](const QWidget* widget) -> const FrameLines* {
    for (const QWidget* up = widget->parentWidget(); up && up != root; up = up->parentWidget())
      for (const FrameLines& lines : frames)
        if (lines.frame == up) return &lines;
    return nullptr;
  };
  // A place that touches nothing any frame but itself paints, and lies inside the border of the
  // frame it belongs to.
  const auto expectClear = [&](const QRect& place, const FrameLines* own, const std::string& what,
                               const FrameLines* itself = nullptr) {
    for (const FrameLines& lines : frames) {
      // A caption is painted by its own frame, so that frame is left out for it.
      if (&lines == itself) continue;
      EXPECT_EQ(paintedWithin(lines.painted, place), 0)
          << what << " at " << describe(place).toStdString() << " touches what "
          << name(lines.frame) << " paints";
    }
    if (own) {
      // Shrunk by one pixel on each side, so that standing on the line counts as outside: a border
      // from 0 to 99 leaves 1 to 98.
      EXPECT_TRUE(own->borderBounds.adjusted(1, 1, -1, -1).contains(place))
          << what << " at " << describe(place).toStdString() << " outside " << name(own->frame)
          << " within " << describe(own->borderBounds).toStdString();
    }
  };

  for (const FrameLines& lines : frames) {
    if (lines.caption.isNull()) continue;
    const std::string what = "caption of " + name(lines.frame);
    const QRect whole(lines.frame->mapTo(root, QPoint()), lines.frame->size());
    EXPECT_TRUE(whole.contains(lines.caption)) << what << " cut by its frame's edge";
    EXPECT_GE(lines.caption.width(),
              lines.frame->fontMetrics().horizontalAdvance(lines.frame->title()))
        << what;
    // Drawn where it is said to be, over its line, which stops short of it.
    std::vector<QPoint> text;
    for (const QPoint& point : lines.painted)
      if (std::find(lines.border.begin(), lines.border.end(), point) == lines.border.end())
        text.push_back(point);
    // Each text pixel must lie in the caption's rectangle, so the rectangle the other checks rely
    // on is the true place of the text.
    EXPECT_EQ(paintedWithin(text, lines.caption), static_cast<int>(text.size())) << what;
    EXPECT_EQ(paintedWithin(lines.border, lines.caption), 0) << what << " crossed by its line";
    // The rectangle must reach across the height of the upper line, neither wholly above nor
    // wholly below it.
    EXPECT_TRUE(lines.caption.top() <= lines.borderBounds.top() &&
                lines.caption.bottom() >= lines.borderBounds.top())
        << what << " is not on its top line";
    // The caption of a nested frame belongs inside the frame around it, so its owner is looked up
    // from the frame's parent.
    expectClear(lines.caption, lineOf(lines.frame), what, &lines);
  }

  for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(root) || button->text().isEmpty()) continue;
    const std::string what = name(button);
    EXPECT_GE(textRoom(button), button->fontMetrics().horizontalAdvance(button->text()))
        << what << " cuts its text \"" << button->text().toStdString() << '"';
    // Push buttons are checked for their text alone; the height and place rules below are for
    // options and other buttons.
    if (qobject_cast<QPushButton*>(button)) continue;
    EXPECT_GE(button->height(), std::max(indicatorHeight(button), button->fontMetrics().height()))
        << what << " cuts its indicator or text";
    expectClear(QRect(button->mapTo(root, QPoint()), button->size()), lineOf(button), what);
  }

  for (QLabel* label : root->findChildren<QLabel*>()) {
    // Labels with a picture have no text to cut, and hidden or empty ones show nothing.
    if (!label->isVisibleTo(root) || label->text().isEmpty() || !label->pixmap().isNull()) continue;
    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
        << name(label) << " cuts its text \"" << label->text().toStdString() << '"';
    expectClear(QRect(label->mapTo(root, QPoint()), label->size()), lineOf(label), name(label));
  }
}

}  // namespace kestrine::test
