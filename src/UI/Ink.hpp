#pragma once

#include <QColor>
#include <QPalette>

// The colours of the panel and the windows by role, on the palette they are drawn on. Each
// role has a light and a dark form, chosen by the palette's window colour.
namespace velkaro::Ink {

// Whether a colour counts as dark, the one rule for a palette's window, a tray's background
// and a desktop's window colour: white stands further from it than black does (its relative
// luminance is below 0.179, where the contrast ratios of white and of black with it are
// equal). Its alpha is not looked at.
[[nodiscard]] bool isDarkColour(const QColor& colour);
// The contrast ratio of two opaque colours, from 1 to 21, as WCAG reckons it. Alphas are not
// looked at.
[[nodiscard]] double contrast(const QColor& one, const QColor& other);
// A dark palette: its window colour is dark.
[[nodiscard]] bool isDark(const QPalette& palette);

// The text colour at the strength of secondary and tertiary text: 65 % and 26 % of it in
// light palettes, 62 % and 25 % in dark ones. Secondary text so stands at least 4.5:1 from
// the window and from a row's highlight; tertiary is for what is no text.
[[nodiscard]] QColor secondary(const QPalette& palette);
[[nodiscard]] QColor tertiary(const QPalette& palette);
// The hairline between sections.
[[nodiscard]] QColor separator(const QPalette& palette);
// The outline of a control's shape (a check box's box, a radio button, a push button, a
// picker, a text field, a stepper) and the track of a switch that is off: a mid grey that
// stands at least 3:1 from the window and its sections of either scheme, and from which a
// white knob stands 3:1; half as strong on a control that is disabled.
[[nodiscard]] QColor edge(const QPalette& palette, bool enabled = true);
// The tint of controls that set none of their own: the palette's highlight (the panel sets
// it to the brand colour).
[[nodiscard]] QColor tint(const QPalette& palette);
// The colour of links and link-style buttons: the palette's link colour, the blue for text
// of its scheme.
[[nodiscard]] QColor link(const QPalette& palette);

// The system's orange and red.
[[nodiscard]] QColor orange(const QPalette& palette);
[[nodiscard]] QColor red(const QPalette& palette);

// Orange, red and green for text: deeper on a light palette, lighter on a dark one, each at
// least 4.5:1 from the window, the bases, the sections and a row's highlight of its scheme.
[[nodiscard]] QColor orangeText(const QPalette& palette);
[[nodiscard]] QColor redText(const QPalette& palette);
[[nodiscard]] QColor greenText(const QPalette& palette);

// The colour `t` of the way from `from` to `to` (0 to 1), alpha included.
[[nodiscard]] QColor mix(const QColor& from, const QColor& to, double t);

// `colour` with its opacity multiplied by `factor`.
[[nodiscard]] QColor faded(QColor colour, double factor);

} // namespace velkaro::Ink
