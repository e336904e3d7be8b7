#pragma once

#include "UI/Panel/Model/TextMeasuring.hpp"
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

// The font style the panel draws a measured text style in.
[[nodiscard]] PanelFonts::Style style(TextStyle style);

} // namespace TextFit

// The agent list's text measurer: `TextFit::width` of the panel fonts.
class TextFitMeasure final : public TextMeasuring {
  public:
    [[nodiscard]] double width(std::string_view text, TextStyle style, bool digits) const override;
};

} // namespace velkaro
