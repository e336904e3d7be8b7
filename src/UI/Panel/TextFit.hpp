#pragma once

#include "UI/PanelFonts.hpp"

#include <QString>

namespace velkaro {

// How wide a text will be drawn, so that the agent list can choose row layouts and
// estimate its height before it draws.
namespace TextFit {

// The width of `text` on one line in the panel font of `style` (regular weight; with
// `digits`, one whose digits all have one width), rounded up to the next whole pixel; 0
// for an empty text. Nothing is cached: each call asks for the font and measures anew.
[[nodiscard]] double width(const QString& text, PanelFonts::Style style, bool digits);

} // namespace TextFit

} // namespace velkaro
