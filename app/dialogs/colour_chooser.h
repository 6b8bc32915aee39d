// The colour chooser of the settings dialogs, replaceable so that tests can pick or cancel.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrine {

// The chosen colour (0x00BBGGRR), or nothing when the operator cancelled.
using ColourChooser = std::function<std::optional<int32_t>(QWidget* parent, int32_t current)>;

// Asks the installed chooser, the system's colour dialog unless a test installed another.
std::optional<int32_t> chooseColour(QWidget* parent, int32_t current);

// Installs a chooser; an empty one brings the colour dialog back. Returns the one before.
ColourChooser setColourChooser(ColourChooser chooser);

}  // namespace kestrine
