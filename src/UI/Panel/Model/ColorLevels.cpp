/*
 * Turns a robot look's saturation, contrast and dimming into one affine colour map and runs
 * colours through it. `matrix` folds the three steps into a single table, so a colour costs one
 * multiplication pass and one clamp however many levels are changed.
 */
#include "UI/Panel/Model/ColorLevels.hpp"

#include <algorithm>

namespace velkaro {
namespace {

// Rec. 709 luminance weights of red, green and blue.
constexpr std::array<double, 3> luma{0.2126, 0.7152, 0.0722};

} // namespace

ColorLevels ColorLevels::of(const RobotLook& look) {
    return {.saturation = look.saturation, .contrast = look.contrast, .brightness = -look.dimming};
}

ColorLevels ColorLevels::mix(const ColorLevels& from, const ColorLevels& to, double t) {
    // `t` is not clamped: 0 gives `from`, 0.5 the middle, and a value outside 0 to 1 goes past the
    // ends.
    const auto between = [t](double a, double b) { return a + (b - a) * t; };
    return {.saturation = between(from.saturation, to.saturation),
            .contrast = between(from.contrast, to.contrast),
            .brightness = between(from.brightness, to.brightness)};
}

ColorLevels::Matrix ColorLevels::matrix() const {
    Matrix m{};
    for (std::size_t row = 0; row < 3; ++row) {
        // Saturation: towards the grey of the same luminance.
        for (std::size_t k = 0; k < 3; ++k)
            m[row][k] = luma[k] * (1 - saturation) + (row == k ? saturation : 0);
        // Contrast about 0.5, then the brightness shift: c × (x − 0.5) + 0.5 + b.
        for (std::size_t k = 0; k < 3; ++k)
            m[row][k] *= contrast;
        // With contrast 0.5 and brightness -0.1 the offset is 0.25 - 0.1 = 0.15, so white comes
        // out as 0.5 + 0.15 = 0.65.
        m[row][3] = 0.5 * (1 - contrast) + brightness;
    }
    return m;
}

std::array<double, 3> ColorLevels::apply(const std::array<double, 3>& rgb) const { return apply(matrix(), rgb); }

std::array<double, 3> ColorLevels::apply(const Matrix& m, const std::array<double, 3>& rgb) {
    std::array<double, 3> out{};
    for (std::size_t row = 0; row < 3; ++row)
        out[row] =
            std::clamp(m[row][0] * rgb[0] + m[row][1] * rgb[1] + m[row][2] * rgb[2] + m[row][3], 0.0, 1.0);
    return out;
}

} // namespace velkaro
