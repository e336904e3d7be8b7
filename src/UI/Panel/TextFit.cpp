#include "UI/Panel/TextFit.hpp"

#include <QFontMetricsF>

#include <cmath>

namespace velkaro {

double TextFit::width(const QString& text, PanelFonts::Style style, bool digits) {
    // The panel's one face already has digits of one width; `digits` asks for the regular
    // weight, which the plain style has too.
    (void)digits;
    const QFont font = PanelFonts::font(style, QFont::Normal);
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

PanelFonts::Style TextFit::style(TextStyle style) {
    return style == TextStyle::body ? PanelFonts::Style::body : PanelFonts::Style::callout;
}

double TextFitMeasure::width(std::string_view text, TextStyle style, bool digits) const {
    Key key{std::string(text), style, digits};
    if (const auto found = widths_.find(key); found != widths_.end()) {
        found->second.asked = true;
        return found->second.width;
    }
    const double measured =
        TextFit::width(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), TextFit::style(style), digits);
    widths_.emplace(std::move(key), Kept{measured});
    return measured;
}

void TextFitMeasure::startUpdate() {
    std::erase_if(widths_, [](const auto& entry) { return !entry.second.asked; });
    for (auto& [key, kept] : widths_) kept.asked = false;
}

} // namespace velkaro
