#include "UI/Panel/Model/SVGPath.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace velkaro {

void PrintTo(const PathElement& element, std::ostream* out) {
    static const char* const kinds[] = {"move", "line", "quadratic", "cubic", "close"};
    *out << kinds[static_cast<int>(element.kind)];
    for (const auto& p : element.points) *out << " (" << p.x << ", " << p.y << ")";
}

namespace {

using K = PathElement::Kind;

PathElement move(double x, double y) { return {K::move, {{x, y}}}; }
PathElement line(double x, double y) { return {K::line, {{x, y}}}; }
PathElement quad(PathPoint c, PathPoint to) { return {K::quadratic, {c, to}}; }
PathElement cubic(PathPoint c1, PathPoint c2, PathPoint to) { return {K::cubic, {c1, c2, to}}; }
PathElement close() { return {K::close, {}}; }

TEST(SVGPath, ReadsEveryCommandExactly) {
    struct Case {
        const char* data;
        PlainPath expected;
    };
    const Case cases[] = {
        // Repetition: a pair after a move is a line, in absolute and relative form.
        {"M10 20L30 40", {move(10, 20), line(30, 40)}},
        {"M10,20 30,40", {move(10, 20), line(30, 40)}},
        {"m1 1 2 2", {move(1, 1), line(3, 3)}},
        {"M1 1 l1 1 1 1", {move(1, 1), line(2, 2), line(3, 3)}},
        // Compact numbers and mixed separators.
        {"M0 0L1-2", {move(0, 0), line(1, -2)}},
        {"M0 0L.5.5", {move(0, 0), line(0.5, 0.5)}},
        {"M+1,,\t\r\n-2e1 L5. 1E-1", {move(1, -20), line(5, 0.1)}},
        {"M1e2 3e-1", {move(100, 0.3)}},
        {"M1 2e", {move(1, 2)}}, // an "e" without digits ends the number and is no command
        // Horizontal and vertical lines, and close returning the current point to the start.
        {"M0 0 H5 V5 Z", {move(0, 0), line(5, 0), line(5, 5), close()}},
        {"M1 1 h4 v4 z l1 0", {move(1, 1), line(5, 1), line(5, 5), close(), line(2, 1)}},
        // Smooth cubic: reflection of the last control point only after a cubic.
        {"M0 0 C1 1 2 1 3 0 S5 -1 6 0", {move(0, 0), cubic({1, 1}, {2, 1}, {3, 0}), cubic({4, -1}, {5, -1}, {6, 0})}},
        {"M0 0 c1 1 2 1 3 0 s2 -1 3 0", {move(0, 0), cubic({1, 1}, {2, 1}, {3, 0}), cubic({4, -1}, {5, -1}, {6, 0})}},
        {"M0 0 L3 0 S5 -1 6 0", {move(0, 0), line(3, 0), cubic({3, 0}, {5, -1}, {6, 0})}},
        {"M0 0 Q1 1 2 0 S3 1 4 0", {move(0, 0), quad({1, 1}, {2, 0}), cubic({2, 0}, {3, 1}, {4, 0})}},
        // Quadratic and smooth quadratic, including a repeated T.
        {"M0 0 Q1 1 2 0 T4 0 6 0", {move(0, 0), quad({1, 1}, {2, 0}), quad({3, -1}, {4, 0}), quad({5, 1}, {6, 0})}},
        {"M0 0 q1 1 2 0 t2 0", {move(0, 0), quad({1, 1}, {2, 0}), quad({3, -1}, {4, 0})}},
        {"M0 0 C1 1 2 1 3 0 T5 0", {move(0, 0), cubic({1, 1}, {2, 1}, {3, 0}), quad({3, 0}, {5, 0})}},
        // Arcs that are straight lines: a zero radius, or an end at the start.
        {"M0 0 A0 5 0 0 1 10 0", {move(0, 0), line(10, 0)}},
        {"M2 3 a5 5 0 0 1 0 0", {move(2, 3), line(2, 3)}},
        // Errors keep what was read before; nothing without a leading command.
        {"M0 0 L1 2 X 3 4", {move(0, 0), line(1, 2)}},
        {"M0 0 L1", {move(0, 0)}},
        {"M0 0 L1 2 3", {move(0, 0), line(1, 2)}},
        {"M0 0 C1 1 2 2", {move(0, 0)}},
        {"M0 0 A5 5 0 2 0 10 0", {move(0, 0)}}, // a flag that is not 0 or 1
        {"M0 0 L1 1 #", {move(0, 0), line(1, 1)}},
        {"M0 0 L1 1 , ", {move(0, 0), line(1, 1)}},
        {"M0 0 L+ 1", {move(0, 0)}},
        {"M0 0 L. 1", {move(0, 0)}},
        {"M0 0 L1e+ 1", {move(0, 0)}},
        {"M1 1 Z 2 2", {move(1, 1), close()}}, // nothing repeats a close
        {"L1 2", {line(1, 2)}},                // no move is inserted
        {"", {}},
        {" ,\t\n\r", {}},
        {"10 20", {}},
        {"\f M1 1", {}}, // form feed separates nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(SVGPath::read(c.data), c.expected);
    }
}

void expectNear(PathPoint actual, PathPoint expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

TEST(SVGPath, ArcsBecomeCubicsAboutTheirCentre) {
    // A half circle of radius 5 from (0, 0) to (10, 0), sweeping through (5, 5).
    const PlainPath half = SVGPath::read("M0 0 A5 5 0 1 0 10 0");
    EXPECT_EQ(SVGPath::read("M0 0A5 5 0 1010 0"), half);
    ASSERT_EQ(half.size(), 3u);
    ASSERT_EQ(half[1].kind, K::cubic);
    ASSERT_EQ(half[2].kind, K::cubic);
    const double k = 5 * 4.0 / 3.0 * std::tan(M_PI / 8); // control distance of a quarter circle
    expectNear(half[1].points[0], {0, k});
    expectNear(half[1].points[1], {5 - k, 5});
    expectNear(half[1].points[2], {5, 5});
    expectNear(half[2].points[1], {10, k});
    EXPECT_EQ(half[2].points[2], (PathPoint{10, 0})); // the end point exactly

    // The other sweep goes through (5, -5); relative arcs are relative to their start.
    const PlainPath other = SVGPath::read("M1 1 a5 5 0 1 1 10 0");
    ASSERT_EQ(other.size(), 3u);
    expectNear(other[1].points[2], {6, -4});
    EXPECT_EQ(other[2].points[2], (PathPoint{11, 1}));

    // Radii too small for the end points are scaled up until the arc just fits: a half
    // circle of radius 5 again, whatever the given radii's size.
    const PlainPath scaled = SVGPath::read("M0 0 A1 1 0 0 0 10 0");
    ASSERT_EQ(scaled.size(), 3u);
    expectNear(scaled[1].points[2], {5, 5});

    // A quarter ellipse turned by 90 degrees: radius 4 along y, 2 along x.
    const PlainPath turned = SVGPath::read("M0 0 A4 2 90 0 1 2 4");
    ASSERT_EQ(turned.size(), 2u);
    EXPECT_EQ(turned[1].points[2], (PathPoint{2, 4}));
    expectNear(turned[1].points[0], {2 * 4.0 / 3.0 * std::tan(M_PI / 8), 0}); // about the centre (0, 4)

    // A small arc keeps one curve and continues the path from its end.
    const PlainPath followed = SVGPath::read("M0 0 A10 10 0 0 1 1 1 L5 5");
    ASSERT_EQ(followed.size(), 3u);
    EXPECT_EQ(followed[1].kind, K::cubic);
    EXPECT_EQ(followed[2], line(5, 5));
}

} // namespace
} // namespace velkaro
