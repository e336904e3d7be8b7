/*
 * Turns an animation's progress into the heights, opacity and input flags of an opening or closing
 * block, without keeping any state.
 */
#include "UI/Panel/Model/Reveal.hpp"

#include <algorithm>
#include <cmath>

namespace velkaro {

Reveal Reveal::of(bool isOpen, double natural, double progress) {
    const double h = std::isnan(natural) || natural < 0 ? 0.0 : natural;
    const double p = std::isnan(progress) ? 0.0 : progress;
    Reveal reveal{.layoutHeight = h, .visibleHeight = h * std::clamp(p, 0.0, 1.0), .takesInput = isOpen, .accessible = isOpen};
    // While opening, an undershoot would otherwise give a negative opacity: -0.3 / 0.6 is -0.5.
    if (p < 0)
        reveal.opacity = 0;
    else if (isOpen)
        reveal.opacity = p >= 1 ? 1.0 : std::min(p / 0.6, 1.0);
    else
        reveal.opacity = std::max(0.0, (std::min(p, 1.0) - 0.2) / 0.8);
    return reveal;
}

} // namespace velkaro
