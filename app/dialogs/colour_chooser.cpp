#include "dialogs/colour_chooser.h"

#include <QColorDialog>
#include <utility>

#include "views/view_style.h"

namespace kestrine {

namespace {

ColourChooser& installedChooser() {
  static ColourChooser chooser;
  return chooser;
}

}  // namespace

std::optional<int32_t> chooseColour(QWidget* parent, int32_t current) {
  if (const ColourChooser& chooser = installedChooser()) return chooser(parent, current);
  const QColor picked = QColorDialog::getColor(bgrColor(current), parent);
  if (!picked.isValid()) return std::nullopt;
  return bgrValue(picked);
}

ColourChooser setColourChooser(ColourChooser chooser) {
  return std::exchange(installedChooser(), std::move(chooser));
}

}  // namespace kestrine
