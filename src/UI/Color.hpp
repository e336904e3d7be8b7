#pragma once

#include <QColor>

namespace velkaro::Color {

// The brand colour of the whole application: sRGB 0.165, 0.451, 0.91, opaque. Built on
// first use. It stays where no text is: the master switch's track, the state rings, the
// focus marks, the chosen tab's plate.
[[nodiscard]] const QColor& brand();

// The brand's blue for text. On a light background (`onDark` false) the brand colour
// darkened by a fifth, sRGB #215AB5: it stands at least 4.5:1 from the light palette's
// window, sections, row highlights and tinted plates and from white, and so does white text
// on it (a highlighted menu item, a prominent button). On a dark background the brand colour
// lightened by nearly half, #8AB2F2, as far from the dark palette's window, highlights and
// bases. Built on first use.
[[nodiscard]] const QColor& textBlue(bool onDark);

} // namespace velkaro::Color
