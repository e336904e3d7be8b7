/*
 * Keeps each shared value in a function-local static, so the returned references can be held for
 * as long as the program runs, and initialisation does not depend on the order of other files'
 * statics.
 */
#include "UI/Panel/PanelMetrics.hpp"

namespace velkaro {

const Spring& PanelMetrics::stateChange() {
    static const Spring spring = Spring::withResponse(/*response=*/0.35, /*dampingFraction=*/0.86);
    return spring;
}

const CubicCurve& PanelMetrics::disclose() {
    static const CubicCurve curve{.x1 = 0.0, .y1 = 0.0, .x2 = 0.58, .y2 = 1.0, .duration = 0.26};
    return curve;
}

const CubicCurve& PanelMetrics::conceal() {
    static const CubicCurve curve{.x1 = 0.42, .y1 = 0.0, .x2 = 0.58, .y2 = 1.0, .duration = 0.22};
    return curve;
}

const QColor& PanelMetrics::waitingAmber() {
    static const QColor colour = QColor::fromRgbF(0.96F, 0.62F, 0.04F, 1.0F);
    return colour;
}

} // namespace velkaro
