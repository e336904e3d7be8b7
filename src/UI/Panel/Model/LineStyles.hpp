#pragma once

#include "UI/Panel/Model/PanelState.hpp"

#include <optional>
#include <string_view>

// How the attention and battery lines look, as data: symbol names and colour roles. The
// views turn the roles into colours.
namespace velkaro {

// The colours the lines use, by role: the system's orange and red, the panel's waiting
// amber, and the secondary style of the surrounding text.
enum class LineTint { orange, red, waitingAmber, secondary };

// An attention line's icon (a system symbol name) and tint, by kind.
struct AttentionStyle {
    std::string_view symbol;
    LineTint tint = LineTint::secondary;

    [[nodiscard]] static AttentionStyle of(PanelAttention::Kind kind);

    bool operator==(const AttentionStyle&) const = default;
};

// A battery line's colours, by level. The percent text is not shown at all while keeping
// awake is stopped at the floor.
struct BatteryStyle {
    LineTint outline = LineTint::secondary;     // the glyph's body outline and cap
    LineTint level = LineTint::secondary;       // the glyph's filled part
    std::optional<LineTint> percent{};          // the percent text; none: not shown

    [[nodiscard]] static BatteryStyle of(PanelBattery::Level level);

    // The width of the glyph's filled part for a charge `fill` (0 to 1) in a space `width`
    // wide: nothing at or below 0 (and for a fill that is not a number), the whole width
    // above 1, and never thinner than 1 for a charge above 0.
    [[nodiscard]] static double levelWidth(double fill, double width);

    bool operator==(const BatteryStyle&) const = default;
};

} // namespace velkaro
