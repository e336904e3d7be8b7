#pragma once

#include <QColor>

namespace velkaro::Color {

// The brand colour of the whole application: sRGB 0.165, 0.451, 0.91, opaque. Built on
// first use.
[[nodiscard]] const QColor& brand();

} // namespace velkaro::Color
