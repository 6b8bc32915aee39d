#include "monitor_controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "views/view_style.h"

namespace kestrine {

QString controlName(const char* name, int index) {
  return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

namespace {

// A picture that acts as a button is told to screen readers as a button they can press.
class PictureButtonAccessible : public QAccessibleWidget {
 public:
  explicit PictureButtonAccessible(PictureBox* box) : QAccessibleWidget(box, QAccessible::Button) {}

  QStringList actionNames() const override { return {pressAction()}; }
  // Queued: the start control returns only when its run has ended, and the screen reader waits
  // for the action's reply meanwhile.
  void doAction(const QString& action) override {
    auto* box = static_cast<PictureBox*>(widget());
    if (action != pressAction() || !box->isEnabled()) return;
    QMetaObject::invokeMethod(
        box, [box] { emit box->clicked(); }, Qt::QueuedConnection);
  }
};

QAccessibleInterface* pictureButtonFactory(const QString& className, QObject* object) {
  auto* box = qobject_cast<PictureBox*>(object);
  if (className != QLatin1String("kestrine::PictureBox") || !box ||
      box->focusPolicy() == Qt::NoFocus)
    return nullptr;
  return new PictureButtonAccessible(box);
}

}  // namespace

PictureBox::PictureBox(QWidget* parent) : QLabel(parent) {}

void PictureBox::actAsButton() {
  static const bool installed = [] {
    QAccessible::installFactory(&pictureButtonFactory);
    return true;
  }();
  (void)installed;
  setFocusPolicy(Qt::StrongFocus);
}

void PictureBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, pixmap());
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void PictureBox::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (focusPolicy() != Qt::NoFocus &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
      (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
    emit clicked();
    return;
  }
  QLabel::keyPressEvent(event);
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (click) emit clicked();
}

void ColourBox::setColour(int32_t colour) {
  // A box shows no other colour role, so one palette per colour serves every box.
  static QHash<int32_t, QPalette> palettes;
  const QColor wanted = bgrColor(colour);
  if (autoFillBackground() && palette().color(backgroundRole()) == wanted) return;
  auto found = palettes.constFind(colour);
  if (found == palettes.constEnd()) {
    QPalette background;
    background.setColor(backgroundRole(), wanted);
    // With every role marked as set, Qt takes the palette as it is instead of resolving it against
    // the parent's: that made each of the refresh's 128 LED changes cost microseconds.
    background.setResolveMask(~QPalette::ResolveMask(0));
    found = palettes.insert(colour, background);
  }
  setPalette(*found);
  setAutoFillBackground(true);
}

ColourBox* makeColourBox(QWidget* parent, const QString& name, const QRect& twipsGeometry,
                         int32_t backColour) {
  auto* box = new ColourBox(parent);
  box->setObjectName(name);
  box->setGeometry(twipsRect(twipsGeometry));
  box->setColour(backColour);
  return box;
}

QLabel* makeLabel(QWidget* parent, const QString& name, const QRect& twipsGeometry,
                  int32_t foreColour, int32_t backColour, Qt::Alignment alignment,
                  const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(twipsRect(twipsGeometry));
  label->setAlignment(alignment);
  setForeColor(label, foreColour);
  if (backColour >= 0) setBackColor(label, backColour);
  return label;
}

QLineEdit* makeTextBox(QWidget* parent, const QString& name, const QRect& twipsGeometry,
                       int32_t foreColour, int32_t backColour, bool border, const QString& text) {
  auto* box = new QLineEdit(text, parent);
  box->setObjectName(name);
  box->setGeometry(twipsRect(twipsGeometry));
  box->setFrame(border);
  box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setForeColor(box, foreColour);
  setBackColor(box, backColour);
  return box;
}

void showFromStart(QLineEdit* box, const QString& text) {
  box->setText(text);
  box->setCursorPosition(0);
}

}  // namespace kestrine
