#pragma once

#include "UI/Panel/Model/PanelState.hpp"

#include <cstddef>
#include <functional>
#include <string>

namespace velkaro {

// How the status item's icon looks in one pose; equal looks draw the same icon.
struct MenuBarLook {
    enum class Eyes { happy, open, closed, dead };

    Eyes eyes = Eyes::closed;
    double opacity = 1.0; // 0.45 while switched off
    bool paused = false;  // keeping awake is paused

    // The robot's eyes in the icon's four kinds (dim eyes are closed ones, half seen).
    [[nodiscard]] static MenuBarLook of(const HeroPose& pose);

    // The status item's spoken label for the look ("agent zumbrel: paused").
    [[nodiscard]] const std::string& accessibilityLabel() const;

    bool operator==(const MenuBarLook&) const = default;
};

} // namespace velkaro

template <> struct std::hash<velkaro::MenuBarLook> {
    std::size_t operator()(const velkaro::MenuBarLook& look) const noexcept {
        const double opacity = look.opacity == 0 ? 0.0 : look.opacity; // -0 hashes as 0
        const std::size_t a = std::hash<int>{}(static_cast<int>(look.eyes) * 2 + (look.paused ? 1 : 0));
        const std::size_t b = std::hash<double>{}(opacity);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
