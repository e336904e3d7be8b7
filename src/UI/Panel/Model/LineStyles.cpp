/*
 * Chooses symbols and colour roles for the attention and battery lines, and sizes the battery
 * glyph's filled part. The choices are plain switches from a kind or level to a role; no actual
 * colour is involved here.
 */
#include "UI/Panel/Model/LineStyles.hpp"

#include <algorithm>
#include <cmath>

namespace velkaro {

AttentionStyle AttentionStyle::of(PanelAttention::Kind kind) {
    constexpr std::string_view warning = "exclamationmark.triangle.fill";
    constexpr std::string_view laptop = "laptopcomputer";
    using K = PanelAttention::Kind;
    switch (kind) {
    case K::safetyStop:
    case K::helperNotResponding:
    case K::helperLost:
    case K::helperNotAllowedYet:
    case K::openFailed:
        return {warning, LineTint::orange};
    case K::helperSwitchedOff:
    case K::cannotHold:
        return {warning, LineTint::red};
    case K::reachableNeedsLidClosed:
        return {laptop, LineTint::orange};
    case K::lidClosedNotSetUp:
        return {laptop, LineTint::secondary};
    case K::sleptAnyway:
        return {"moon.zzz", LineTint::secondary};
    }
    // A kind outside the cases above is shown as an orange warning rather than without an icon.
    return {warning, LineTint::orange};
}

BatteryStyle BatteryStyle::of(PanelBattery::Level level) {
    using L = PanelBattery::Level;
    switch (level) {
    case L::normal:
        return {LineTint::secondary, LineTint::secondary, LineTint::secondary};
    case L::nearFloor:
        return {LineTint::secondary, LineTint::waitingAmber, LineTint::waitingAmber};
    case L::stopped:
        return {LineTint::red, LineTint::red, std::nullopt};
    case L::nearEmpty:
        return {LineTint::red, LineTint::red, LineTint::red};
    }
    return {};
}

double BatteryStyle::levelWidth(double fill, double width) {
    // NaN has to be caught by name: it fails both comparisons, and the product below would carry
    // it into the returned width.
    if (std::isnan(fill) || fill <= 0) return 0;
    if (fill > 1) return std::max(width, 1.0);
    // A charge of 0.01 in a width of 20 would be 0.2 wide and is raised to 1, so it stays visible.
    return std::max(fill * width, 1.0);
}

} // namespace velkaro
