/*
 * Maps a line's tint role to a concrete colour on the given palette, with one function for plain
 * ink and one for text. They differ on the waiting amber: as ink it is the panel's own colour and
 * ignores the palette, as text it shares orange's text form.
 */
#include "UI/Panel/LineInk.hpp"

#include "UI/Ink.hpp"
#include "UI/Panel/PanelMetrics.hpp"

namespace velkaro {

QColor lineInk(LineTint tint, const QPalette& palette) {
    switch (tint) {
    case LineTint::orange:
        return Ink::orange(palette);
    case LineTint::red:
        return Ink::red(palette);
    case LineTint::waitingAmber:
        return PanelMetrics::waitingAmber();
    case LineTint::secondary:
        return Ink::secondary(palette);
    }
    // Reached only by a value outside the four roles, which then gets the secondary colour.
    return Ink::secondary(palette);
}

QColor lineTextInk(LineTint tint, const QPalette& palette) {
    switch (tint) {
    case LineTint::orange:
    case LineTint::waitingAmber:
        return Ink::orangeText(palette);
    case LineTint::red:
        return Ink::redText(palette);
    case LineTint::secondary:
        return Ink::secondary(palette);
    }
    return Ink::secondary(palette);
}

} // namespace velkaro
