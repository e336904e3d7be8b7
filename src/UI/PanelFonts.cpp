/*
 * Gives each panel text style its pixel size and builds its fonts at that size, reducing the
 * requested weight to regular or bold.
 */
#include "UI/PanelFonts.hpp"

#include "UI/Rendering.hpp"

namespace velkaro {

int PanelFonts::pixelSize(Style style) {
    switch (style) {
    case Style::body:
        return 13;
    case Style::callout:
        return 12;
    case Style::caption:
        return 10;
    case Style::title2:
        return 17;
    }
    // Reached only by a value outside the enumeration.
    return 13;
}

QFont PanelFonts::font(Style style, QFont::Weight weight) {
    QFont font = Rendering::font(pixelSize(style));
    font.setWeight(weight >= QFont::DemiBold ? QFont::Bold : QFont::Normal);
    return font;
}

QFont PanelFonts::monospaced(Style style) { return Rendering::monospaceFont(pixelSize(style)); }

} // namespace velkaro
