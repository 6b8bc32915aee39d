#include "dialogs/dialog_controls.h"

#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionButton>

#include "dialogs/colour_chooser.h"
#include "look/fonts.h"
#include "views/view_style.h"

namespace kestrine {

namespace {

constexpr int32_t kWhite = 0xFFFFFF;
constexpr double kStatusPointSize = 9.75;

QLineEdit* makeLineEdit(QWidget* parent, const QString& text) {
  auto* box = new QLineEdit(text, parent);
  // A value longer than the box (a factor of many digits, a long name) is read whole in the
  // tooltip, and from its start once edited.
  box->setToolTip(text);
  QObject::connect(box, &QLineEdit::textChanged, box, &QWidget::setToolTip);
  QObject::connect(box, &QLineEdit::editingFinished, box, [box] { box->setCursorPosition(0); });
  return box;
}

}  // namespace

ColourButton::ColourButton(QWidget* parent) : QPushButton(parent) {
  setColour(0);
  connect(this, &QPushButton::clicked, this, [this] {
    if (const std::optional<int32_t> chosen = chooseColour(window(), colour_)) setColour(*chosen);
  });
}

void ColourButton::setColour(int32_t colour) {
  colour_ = colour;
  const QColor shown = bgrColor(colour);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Button, shown);
  palette.setColor(QPalette::Window, shown);
  setPalette(palette);
  // Styles paint buttons with gradients of their own; the sheet makes the colour plain.
  setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 1px solid #808080; }")
                    .arg(shown.name()));
}

QWidget* makeControl(QWidget* parent, ControlKind kind, const QString& name, const QString& text,
                     const QRect& twips) {
  QWidget* control = nullptr;
  switch (kind) {
    case ControlKind::Frame:
      control = new QGroupBox(text, parent);
      break;
    case ControlKind::Label:
    case ControlKind::RightLabel: {
      auto* label = new QLabel(text, parent);
      label->setAlignment((kind == ControlKind::RightLabel ? Qt::AlignRight : Qt::AlignLeft) |
                          Qt::AlignVCenter);
      control = label;
      break;
    }
    case ControlKind::Text:
      control = makeLineEdit(parent, text);
      break;
    case ControlKind::RightText: {
      QLineEdit* box = makeLineEdit(parent, text);
      box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      control = box;
      break;
    }
    case ControlKind::PathText: {
      QLineEdit* box = makeLineEdit(parent, text);
      box->setReadOnly(true);
      control = box;
      break;
    }
    case ControlKind::StatusText: {
      QLineEdit* box = makeLineEdit(parent, text);
      box->setReadOnly(true);
      box->setFrame(false);
      box->setFocusPolicy(Qt::NoFocus);
      box->setFont(fixedGothicFont(kStatusPointSize));
      box->setTextMargins(0, 0, 0, 0);
      setBackColor(box, kWhite);
      control = box;
      break;
    }
    case ControlKind::Check:
      control = new QCheckBox(text, parent);
      break;
    case ControlKind::Option:
      control = new QRadioButton(text, parent);
      break;
    case ControlKind::ColourChoice:
      control = new ColourButton(parent);
      break;
    case ControlKind::Button:
      control = new QPushButton(text, parent);
      break;
    case ControlKind::Picture:
      control = new PictureBox(parent);
      break;
  }
  control->setObjectName(name);
  control->setGeometry(twipsRect(twips));
  return control;
}

int32_t checkedFlag(const QCheckBox* box) {
  return box->isChecked() ? 1 : 0;
}

void placeOnTopLine(QCheckBox& box, QGroupBox& frame) {
  frame.ensurePolished();
  box.ensurePolished();
  // The frame alone on a clear image: the first row painted in its middle column is the line.
  QImage image(frame.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  frame.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  const int x = image.width() / 2;
  int line = 0;
  while (line < image.height() && qAlpha(image.pixel(x, line)) == 0) ++line;
  if (line == image.height()) return;

  QStyleOptionButton option;
  option.initFrom(&box);
  const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
  box.move(box.x(), frame.y() + line - indicator.bottom());
}

void selectOption(std::span<QRadioButton* const> options, int index) {
  // Options that exclude each other cannot all be cleared while they do.
  for (QRadioButton* option : options) option->setAutoExclusive(false);
  for (std::size_t k = 0; k < options.size(); ++k)
    options[k]->setChecked(static_cast<int>(k) == index);
  for (QRadioButton* option : options) option->setAutoExclusive(true);
}

int selectedOption(std::span<QRadioButton* const> options) {
  for (std::size_t k = 0; k < options.size(); ++k)
    if (options[k]->isChecked()) return static_cast<int>(k);
  return -1;
}

}  // namespace kestrine
