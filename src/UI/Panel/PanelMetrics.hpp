#pragma once

#include "UI/Panel/Timing.hpp"

#include <QColor>

namespace velkaro {

// The panel's shared timings and its waiting colour, so that every view opens, closes and
// changes state alike. Each is built on first use and kept. Views apply no animation
// instead of these while reduce motion is on; the values themselves never change.
namespace PanelMetrics {

// A state change: a spring of response 0.35 s and damping fraction 0.86 (mass 1,
// stiffness (2π ÷ 0.35)², damping 4π × 0.86 ÷ 0.35). Fades use it too.
[[nodiscard]] const Spring& stateChange();

// Opening a group: ease-out over 0.26 s, the Bézier (0, 0, 0.58, 1).
[[nodiscard]] const CubicCurve& disclose();

// Closing it: ease-in-out over 0.22 s, the Bézier (0.42, 0, 0.58, 1).
[[nodiscard]] const CubicCurve& conceal();

// A waiting state: sRGB 0.96, 0.62, 0.04, opaque.
[[nodiscard]] const QColor& waitingAmber();

} // namespace PanelMetrics

} // namespace velkaro
