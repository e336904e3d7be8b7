#pragma once

// The mascot's size unit. A figure is 100 × unit points on a side and every measure of it
// (corner, rim, badge) is given in this unit. The view that shows the mascot sets it in its
// panel's context (`PanelContext::robotUnit`), the hero to its side ÷ 100; where nobody sets
// it, it is 1 and the figure is 100 points.
namespace velkaro::RobotUnit {

inline constexpr double figureSide = 100.0; // in units

// The unit of a figure `side` points on a side.
[[nodiscard]] constexpr double forSide(double side) {
    return side / figureSide;
}

} // namespace velkaro::RobotUnit
