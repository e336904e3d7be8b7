#pragma once

#include <QFont>

namespace velkaro::PanelFonts {

// The text styles of the panel and the windows, in pixels, on the pinned DejaVu Sans
// (whose digits are all of one width, so counting numbers do not jiggle).
enum class Style {
    body,    // 13 px
    callout, // 12 px
    caption, // 10 px
    title2,  // 17 px
};

[[nodiscard]] int pixelSize(Style style);

// The style's font at `weight`. DejaVu Sans has a regular and a bold face: weights up to
// medium draw regular, semi-bold and heavier draw bold.
[[nodiscard]] QFont font(Style style, QFont::Weight weight = QFont::Normal);

// The style's size in DejaVu Sans Mono, for text the user may copy as it stands.
[[nodiscard]] QFont monospaced(Style style);

} // namespace velkaro::PanelFonts
