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

// The brand colour for a shape that stands 3:1 from the window of its scheme (the master
// switch's track when it is on): the brand colour itself on a light background (3.8:1 from
// the light panel), lightened by a seventh on a dark one, #4A88EB (3.7:1 from the dark
// panel, where the brand colour stands 2.9:1); a white knob stands 3.5:1 from either.
[[nodiscard]] const QColor& shapeBlue(bool onDark);

} // namespace velkaro::Color
