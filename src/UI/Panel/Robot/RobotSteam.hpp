#pragma once

#include <QLinearGradient>
#include <QPainterPath>
#include <QSizeF>
#include <array>
#include <span>

namespace velkaro {

// The outlines of the mascot's two steam wisps as tables of horizontal slices.
namespace RobotGeometry {

// One slice of a wisp, in fractions of the side: at height `y` the wisp runs from `left` to
// `right`, and its white fill has the opacity `strength` there.
struct WispRow {
    double y;
    double left;
    double right;
    double strength;
};

// Rows in increasing, evenly spaced `y`, the last one at the wisp's base. Both are narrow at
// their tip and base and widest in between, faint at both ends and densest in the middle.
// The large wisp rises from 0.68367 to 0.49833 and is at most 0.049 wide.
extern const std::array<WispRow, 28> largeWisp;
// The small wisp rises from 0.659 to 0.55967, left of the large one, at most 0.032 wide.
extern const std::array<WispRow, 28> smallWisp;

} // namespace RobotGeometry

// One steam wisp: its outline and its fading white fill, from a table of rows. A mirrored
// wisp uses 1.09 − x for every edge, so it stands on the other side of the large wisp.
struct RobotWisp {
    std::span<const RobotGeometry::WispRow> rows;
    bool mirrored = false;

    // The mirror maps x to mirrorSum − x.
    static constexpr double mirrorSum = 1.09;

    // The three wisps, by the index every other part uses: 0 the large wisp, 1 the small one,
    // 2 the small one mirrored.
    [[nodiscard]] static const std::array<RobotWisp, 3>& all();

    // The edge `x` of a row as drawn: mirrored or not.
    [[nodiscard]] double edge(double x) const { return mirrored ? mirrorSum - x : x; }

    // The closed polygon of the wisp in a rectangle of `size` placed at (0, 0): down the left
    // edges from the first row to the last, back up the right edges, closed. `y` scales with
    // the height and the edges with the width. Empty when there are no rows.
    [[nodiscard]] QPainterPath path(QSizeF size) const;

    // The fill over the same rectangle: a vertical gradient from the first row's height to
    // the last one's, with one stop per row of white at the row's strength. Pads beyond both
    // ends. Without rows, or with all rows at one height, it is plain transparent.
    [[nodiscard]] QLinearGradient fade(QSizeF size) const;
};

} // namespace velkaro
