// The controls of the settings dialogs and the one builder that makes a panel of them from a
// layout table (places in twips). Control arrays keep one name and get the index appended,
// "TB_StartBit(3)", as in the monitor windows.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "views/monitor_controls.h"

namespace kestrine {

// A button that shows a colour (0x00BBGGRR) as its background; the colour is what it stands for.
// A click opens the colour chooser: a chosen colour becomes the button's, a cancel keeps it.
class ColourButton : public QPushButton {
  Q_OBJECT

 public:
  explicit ColourButton(QWidget* parent = nullptr);

  int32_t colour() const { return colour_; }
  void setColour(int32_t colour);

 private:
  int32_t colour_ = 0;
};

enum class ControlKind {
  Frame,         // QGroupBox with its caption
  Label,         // QLabel, transparent
  Refusal,       // QLabel in red, empty: why the number box beside it refuses its text
  RightLabel,    // QLabel aligned to the right
  Text,          // QLineEdit
  RightText,     // QLineEdit aligned to the right
  UnitText,      // QLineEdit that holds nothing but a unit (isUnitText), its rule in its tooltip
  PathText,      // QLineEdit, read-only
  StatusText,    // QLineEdit, read-only, no border, white, fixed-pitch: " OK" / " NG"
  Check,         // QCheckBox
  Option,        // QRadioButton; options of one frame exclude each other
  ColourChoice,  // ColourButton
  Button,        // QPushButton
  Picture,       // PictureBox (clickable picture)
};

// Where a built control is kept in the panel's record: a member of its own type, or the next
// element of an option array (whose position names the control when the panel is no array).
template <typename Panel>
using ControlField =
    std::variant<std::monostate, QGroupBox * Panel::*, QLabel * Panel::*, QLineEdit * Panel::*,
                 QCheckBox * Panel::*, QRadioButton * Panel::*, ColourButton * Panel::*,
                 QPushButton * Panel::*, PictureBox * Panel::*,
                 std::vector<QRadioButton*> Panel::*>;

template <typename Panel>
struct ControlRow {
  ControlKind kind;
  const char* name;  // nullptr: a caption nobody refers to
  const char* text;
  QRect twips;         // inside the enclosing frame, or the panel's origin for the outermost rows
  const char* inside;  // name of an earlier Frame row; nullptr: the panel's parent
  ControlField<Panel> field = {};
};

// One control of the given kind, named and placed (twips) in parent.
QWidget* makeControl(QWidget* parent, ControlKind kind, const QString& name, const QString& text,
                     const QRect& twips);

// 1 when the box is checked, else 0.
int32_t checkedFlag(const QCheckBox* box);

// Moves box up or down so that it stands on the top line of frame as the frame's caption, its
// middle on the line (a frame with a blank caption as wide as the box, which keeps the line clear
// of it; both in one parent). Where the line is drawn depends on the caption font, so it is found
// by painting the frame.
void placeOnTopLine(QCheckBox& box, QGroupBox& frame);

// Selects option `index` of the array and clears the others; an index outside it clears all.
void selectOption(std::span<QRadioButton* const> options, int index);
// Index of the selected option, or -1.
int selectedOption(std::span<QRadioButton* const> options);

// Builds every row of the table into parent, the outermost rows moved by origin (twips). Named
// controls are "name(index)"; for a negative index just "name", or "name(position)" for the
// options of an option array.
template <typename Panel>
Panel buildPanel(QWidget* parent, std::span<const ControlRow<Panel>> rows, int index,
                 QPoint origin = {}) {
  Panel built{};
  std::vector<std::pair<const char*, QWidget*>> frames;
  for (const ControlRow<Panel>& row : rows) {
    QWidget* container = parent;
    QRect place = row.twips;
    if (row.inside) {
      for (const auto& [frameName, frame] : frames)
        if (std::strcmp(frameName, row.inside) == 0) container = frame;
    } else {
      place.translate(origin);
    }
    int nameIndex = index;
    const auto* array = std::get_if<std::vector<QRadioButton*> Panel::*>(&row.field);
    if (array && index < 0) nameIndex = static_cast<int>((built.**array).size());
    QString name;
    if (row.name)
      name = nameIndex >= 0 ? controlName(row.name, nameIndex) : QString::fromLatin1(row.name);
    QWidget* control = makeControl(container, row.kind, name, QString::fromUtf8(row.text), place);
    if (row.kind == ControlKind::Frame && row.name) frames.emplace_back(row.name, control);

    std::visit(
        [&]<typename Field>(Field field) {
          if constexpr (std::is_same_v<Field, std::vector<QRadioButton*> Panel::*>) {
            (built.*field).push_back(qobject_cast<QRadioButton*>(control));
          } else if constexpr (!std::is_same_v<Field, std::monostate>) {
            using Widget = std::remove_pointer_t<std::remove_reference_t<decltype(built.*field)>>;
            built.*field = qobject_cast<Widget*>(control);
          }
        },
        row.field);
  }
  return built;
}

}  // namespace kestrine
