#pragma once

#include <string_view>
#include <vector>

namespace velkaro {

// A point of a plain path, in the units of the path data.
struct PathPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PathPoint&) const = default;
};

// One element of a plain path. `points` holds what the kind needs: one point for a move
// or a line (the end), two for a quadratic curve (control, end), three for a cubic curve
// (first control, second control, end), none for a close.
struct PathElement {
    enum class Kind { move, line, quadratic, cubic, close };
    Kind kind = Kind::move;
    std::vector<PathPoint> points;
    bool operator==(const PathElement&) const = default;
};

// A path as a list of drawing elements, free of any graphics library.
using PlainPath = std::vector<PathElement>;

// SVG 1.1 path data: all ten commands in absolute and relative form, implicit repetition
// of the last command (a repeated move becomes a line), compact numbers ("1-2", ".5.5",
// "5.", "1e3") and arc flags written without separators ("1010"). Separators are space,
// comma, tab, line feed and carriage return, in any run.
namespace SVGPath {

// Reads `data` into a plain path. Never fails: reading stops at the first operand that
// cannot be read, at a letter that is no command, or at a byte that neither starts a
// command nor continues the previous one, and everything read before stays; the command
// that failed adds nothing. Data that does not start with a command gives an empty path.
// A drawing command before any move is kept as it is (no move is inserted).
//
// An elliptical arc becomes cubic curves (one per quarter turn or less) of the arc about
// its centre, found by the endpoint-to-centre conversion; radii that are too small are
// scaled up until the arc just fits, a zero or missing radius or an arc that ends where
// it starts becomes a straight line. The last curve ends exactly at the arc's end point.
[[nodiscard]] PlainPath read(std::string_view data);

} // namespace SVGPath
} // namespace velkaro
