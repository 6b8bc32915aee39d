/*
 * Asks for a colour through a replaceable function and falls back to Qt's own colour dialog when
 * none is installed.
 */
#include "dialogs/colour_chooser.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <utility>

#include "look/japanese_texts.h"
#include "views/view_style.h"

namespace kestrine {

namespace {

ColourChooser& installedChooser() {
  static ColourChooser chooser;
  return chooser;
}

}  // namespace

std::optional<int32_t> chooseColour(QWidget* parent, int32_t current) {
  // An empty std::function tests false, which leads on to the dialog.
  if (const ColourChooser& chooser = installedChooser()) return chooser(parent, current);
  QColorDialog dialog(bgrColor(current), parent);
  // Qt's own widgets, not a desktop portal's chooser, so the buttons can be given their texts.
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  // The button boxes are Qt child widgets, found at any depth.
  for (QDialogButtonBox* buttons : dialog.findChildren<QDialogButtonBox*>())
    setJapaneseButtonTexts(*buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QColor picked = dialog.selectedColor();
  if (!picked.isValid()) return std::nullopt;
  return bgrValue(picked);
}

// Handing back the previous chooser lets the caller restore it afterwards.
ColourChooser setColourChooser(ColourChooser chooser) {
  return std::exchange(installedChooser(), std::move(chooser));
}

}  // namespace kestrine
