// Where a trend window goes when a monitor window opens it: beside that window, so the operator
// sees both, and never over its start and stop controls.
#pragma once

#include <QRect>
#include <QSize>

namespace kestrine::trend {

// The frame of a trend window `wanted` large beside the frame `monitor`, within `screen` (the
// screen's free area): right of it, else left, else below, else above, whole on the first side
// with room for that, else shrunk on the first side with room for `least`. With room on no
// side it lies over the monitor window but clear of `controls`, to their right or below them,
// whichever leaves it larger, against the screen's far edge.
QRect trendPlacement(const QRect& monitor, const QRect& controls, const QRect& screen, QSize wanted,
                     QSize least);

}  // namespace kestrine::trend
