#include "dialogs/dialog_controls.h"

#include <qdrawutil.h>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QValidator>

#include "dialogs/colour_chooser.h"
#include "look/fonts.h"
#include "settings/units.h"
#include "views/view_style.h"

namespace kestrine {

namespace {

constexpr int32_t kWhite = 0xFFFFFF;
constexpr int32_t kRefusalColour = 0x0000FF;  // RGB(255, 0, 0)
constexpr double kStatusPointSize = 9.75;

// Room left of a frame's caption, and beside it where the line stops.
constexpr int kCaptionIndent = 6;
constexpr int kCaptionPadding = 2;

// Frames as the layouts were drawn for: the caption on the top line, which stops short of it, at
// half the caption's height. Styles that put the caption above the line push the line into the
// controls placed just under the caption.
class CaptionOnLineStyle : public QProxyStyle {
 public:
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget) const override {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box)
      return QProxyStyle::subControlRect(control, option, sub, widget);
    const QFontMetrics& metrics = box->fontMetrics;
    switch (sub) {
      case SC_GroupBoxFrame:
        return box->rect.adjusted(0, metrics.height() / 2, 0, 0);
      case SC_GroupBoxLabel:
        return captionRect(*box);
      case SC_GroupBoxContents:
        return box->rect.adjusted(1, metrics.height(), -1, -1);
      default:
        return {};
    }
  }

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box) {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
    const QRect caption = captionRect(*box);
    painter->save();
    painter->setClipRegion(QRegion(box->rect) - caption);
    // Etched, as the layouts' frames were: some styles' own group frame keeps room above its line
    // for a caption of theirs.
    qDrawShadeRect(painter, subControlRect(control, option, SC_GroupBoxFrame, widget), box->palette,
                   true, 1);
    painter->restore();
    if (!caption.isEmpty()) {
      proxy()->drawItemText(painter, caption, Qt::AlignCenter | Qt::TextShowMnemonic, box->palette,
                            box->state.testFlag(State_Enabled), box->text, QPalette::WindowText);
    }
  }

 private:
  static QRect captionRect(const QStyleOptionGroupBox& box) {
    if (box.text.isEmpty()) return {};
    const QFontMetrics& metrics = box.fontMetrics;
    return {box.rect.x() + kCaptionIndent, box.rect.y(),
            metrics.horizontalAdvance(box.text) + 2 * kCaptionPadding, metrics.height()};
  }
};

QStyle* captionOnLineStyle() {
  static QStyle* const style = [] {
    auto* made = new CaptionOnLineStyle;
    made->setParent(qApp);
    return made;
  }();
  return style;
}

// A unit is typed whole or not at all: every beginning of a unit is one, so no text in between
// needs a refusal, and what the box shows is what OK stores.
class UnitValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    return isUnitText(input) ? Acceptable : Invalid;
  }
};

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
      control->setStyle(captionOnLineStyle());
      break;
    case ControlKind::Label:
    case ControlKind::RightLabel: {
      auto* label = new QLabel(text, parent);
      label->setAlignment((kind == ControlKind::RightLabel ? Qt::AlignRight : Qt::AlignLeft) |
                          Qt::AlignVCenter);
      control = label;
      break;
    }
    case ControlKind::Refusal: {
      auto* label = new QLabel(parent);
      label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      setForeColor(label, kRefusalColour);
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
    case ControlKind::UnitText: {
      QLineEdit* box = makeLineEdit(parent, text);
      box->setValidator(new UnitValidator(box));
      const QString rule =
          QStringLiteral("単位: %1 文字まで (カンマ・角括弧・制御文字は不可)").arg(kUnitLength);
      const auto tip = [box, rule](const QString& typed) {
        box->setToolTip(typed.isEmpty() ? rule : typed + u'\n' + rule);
      };
      QObject::connect(box, &QLineEdit::textChanged, box, tip);
      tip(text);
      box->setAccessibleDescription(rule);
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
  // The frame alone on a clear image: the first row painted in its middle column is the line.
  QImage image(frame.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  frame.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  const int x = image.width() / 2;
  int line = 0;
  while (line < image.height() && qAlpha(image.pixel(x, line)) == 0) ++line;
  if (line == image.height()) return;
  box.move(box.x(), frame.y() + line - box.height() / 2);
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
