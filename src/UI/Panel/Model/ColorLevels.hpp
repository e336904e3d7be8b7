#pragma once

#include "UI/Panel/Model/RobotLook.hpp"

#include <array>

namespace velkaro {

// The colour levels of a picture, applied in this order: saturation (1 full colour, 0 grey
// of the same Rec. 709 luminance), contrast about middle grey (1 unchanged), and a brightness
// shift added to each colour component (0 unchanged). Together one affine map of straight
// (not premultiplied) sRGB components in 0…1, clamped to 0…1 at the end; alpha is kept.
struct ColorLevels {
    double saturation = 1;
    double contrast = 1;
    double brightness = 0;

    // A look's levels: its saturation and contrast, and its dimming as a negative brightness.
    [[nodiscard]] static ColorLevels of(const RobotLook& look);

    // The levels `t` of the way from `from` to `to`, each level moving straight.
    [[nodiscard]] static ColorLevels mix(const ColorLevels& from, const ColorLevels& to, double t);

    [[nodiscard]] bool isIdentity() const { return *this == ColorLevels{}; }

    // The map as three rows (red, green, blue) of four: component c comes out as
    // row[c][0] × red + row[c][1] × green + row[c][2] × blue + row[c][3], before clamping.
    using Matrix = std::array<std::array<double, 4>, 3>;
    [[nodiscard]] Matrix matrix() const;

    // `rgb` through the map, clamped.
    [[nodiscard]] std::array<double, 3> apply(const std::array<double, 3>& rgb) const;
    // `rgb` through the map `m` (of `matrix()`), clamped: for many colours, the map made once.
    [[nodiscard]] static std::array<double, 3> apply(const Matrix& m, const std::array<double, 3>& rgb);

    bool operator==(const ColorLevels&) const = default;
};

} // namespace velkaro
