#pragma once

#include "UI/Panel/Model/TextMeasuring.hpp"
#include "UI/PanelFonts.hpp"

#include <QString>

#include <map>
#include <string>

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

// The agent list's text measurer: `TextFit::width` of the panel fonts, each text measured
// once and kept while the updates ask for it.
class TextFitMeasure final : public TextMeasuring {
  public:
    [[nodiscard]] double width(std::string_view text, TextStyle style, bool digits) const override;

    // Starts an update: the widths no one asked for since the previous start are forgotten.
    void startUpdate();

  private:
    struct Key {
        std::string text;
        TextStyle style = TextStyle::body;
        bool digits = false;
        auto operator<=>(const Key&) const = default;
    };
    struct Kept {
        double width = 0;
        bool asked = true; // since the last start of an update
    };
    mutable std::map<Key, Kept> widths_;
};

} // namespace velkaro
