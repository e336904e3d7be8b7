#pragma once

#include "UI/Panel/Model/LineStyles.hpp"

#include <QColor>
#include <QPalette>

namespace velkaro {

// The colour of a line's tint role on `palette`: the system's orange or red, the panel's
// waiting amber, or the secondary text colour.
[[nodiscard]] QColor lineInk(LineTint tint, const QPalette& palette);
// The colour of a text in a line's tint role on `palette`: orange, red or the waiting amber in
// their forms for text (the amber as orange), or the secondary text colour.
[[nodiscard]] QColor lineTextInk(LineTint tint, const QPalette& palette);

} // namespace velkaro
