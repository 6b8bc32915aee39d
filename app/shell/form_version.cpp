#include "form_version.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWindow>

#include "common/twips.h"
#include "look/window_keys.h"
#include "look/window_placement.h"
#include "settings/elm327_info.h"
#include "shell_resources.h"

namespace kestrine {

namespace {

constexpr QSize kWindowSize = twipsSize(4680, 3195);
constexpr QRect kShape = twipsRect(60, 60, 4575, 3090);
constexpr QColor kShapeBorder(192, 192, 192);

void fillWhite(QWidget* widget) {
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, Qt::white);
  widget->setPalette(palette);
}

QLabel* whiteLabel(QWidget* parent, const char* name, const QRect& geometry) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  fillWhite(label);
  return label;
}

// The light grey frame just inside the window's edge. Like a drawn shape it takes no mouse input:
// a press on it drags the window below.
class Shape : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(kShapeBorder);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

// A text wider than its label is shown smaller rather than cut off.
void fitText(QLabel* label) {
  QFont font = label->font();
  while (font.pointSize() > 6 &&
         QFontMetrics(font).horizontalAdvance(label->text()) > label->width())
    font.setPointSize(font.pointSize() - 1);
  label->setFont(font);
}

}  // namespace

FormVersion::FormVersion(const ELM327_Info& device)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), homepage_(device.Homepage_URL) {
  ensureShellResources();
  setObjectName(QStringLiteral("FormVersion"));
  setFixedSize(kWindowSize);
  setFont(gothicFont());
  fillWhite(this);

  auto* shape = new Shape(this);
  shape->setObjectName(QStringLiteral("Shape1"));
  shape->setGeometry(kShape);
  shape->setAttribute(Qt::WA_TransparentForMouseEvents);

  // Without a caption bar the title still names the window to task lists and screen readers: as
  // its menu entry does.
  setWindowTitle(QStringLiteral("バージョン情報"));
  Lb_App_Title = whiteLabel(this, "Lb_App_Title", twipsRect(765, 480, 2790, 285));
  Lb_App_Title->setText(device.Application_title);
  Lb_copylight = whiteLabel(this, "Lb_copylight", twipsRect(570, 1500, 3585, 285));
  Lb_copylight->setText(device.Copy_light);
  fitText(Lb_copylight);

  Lb_URL = whiteLabel(this, "Lb_URL", twipsRect(1290, 1980, 2010, 225));
  Lb_URL->setText(device.Homepage_URL);
  QPalette link = Lb_URL->palette();
  link.setColor(QPalette::WindowText, QColor(0, 0, 255));
  Lb_URL->setPalette(link);
  Lb_URL->setCursor(Qt::PointingHandCursor);
  fitText(Lb_URL);

  Img_OK = new QLabel(this);
  Img_OK->setObjectName(QStringLiteral("Img_OK"));
  Img_OK->setGeometry(twipsRect(1470, 2610, 1695, 390));
  Img_OK->setPixmap(QPixmap(QStringLiteral(":/bitmap/201.png")));
  Lb_OK = whiteLabel(this, "Lb_OK", twipsRect(1890, 2685, 765, 210));
  Lb_OK->setText(QStringLiteral("OK"));
  Lb_OK->setAlignment(Qt::AlignCenter);

  for (QWidget* w :
       std::initializer_list<QWidget*>{this, Lb_App_Title, Lb_copylight, Lb_URL, Img_OK, Lb_OK})
    w->installEventFilter(this);
  // The window holds no control of its own for the keyboard: it takes the keys itself.
  setFocusPolicy(Qt::StrongFocus);
  bindCloseKeys(*this, [this] { hide(); });
}

void FormVersion::showFor(QWidget* owner) {
  if (!placed_) {
    placed_ = true;
    moveCentred(*this, owner);
  }
  showFocused(*this, this);
}

bool FormVersion::dragSource(QObject* watched) const {
  return watched == this || watched == Lb_App_Title || watched == Lb_copylight ||
         watched == Img_OK || watched == Lb_OK;
}

bool FormVersion::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
      type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
    return QWidget::eventFilter(watched, event);
  auto* mouse = static_cast<QMouseEvent*>(event);

  // The link opens on the press; it never drags, so its events stop here.
  if (watched == Lb_URL) {
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton)
      QDesktopServices::openUrl(QUrl(homepage_));
    return true;
  }
  if (!dragSource(watched)) return QWidget::eventFilter(watched, event);

  const QPoint global = mouse->globalPosition().toPoint();
  switch (type) {
    case QEvent::MouseButtonPress:
      press_offset_ = global - pos();
      dragging_ = false;
      system_move_ = false;
      break;
    case QEvent::MouseMove:
      if (mouse->buttons() == Qt::LeftButton) dragTo(global);
      break;
    case QEvent::MouseButtonRelease: {
      const bool onButton = watched == Lb_OK || watched == Img_OK;
      auto* target = static_cast<QWidget*>(watched);
      if (onButton && mouse->button() == Qt::LeftButton && !dragging_ &&
          target->rect().contains(mouse->position().toPoint()))
        hide();
      dragging_ = false;
      break;
    }
    default:
      break;
  }
  return true;
}

void FormVersion::dragTo(const QPoint& globalPos) {
  if (!dragging_) {
    dragging_ = true;
    // Where the window system can move the window itself, it does so as for a caption bar.
    system_move_ = windowHandle() && windowHandle()->startSystemMove();
  }
  if (!system_move_) move(globalPos - press_offset_);
}

}  // namespace kestrine
