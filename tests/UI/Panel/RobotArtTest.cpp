/*
 * Checks the robot's art from its numbers up to its pixels: eye paths, colours, gradients, steam
 * outlines and letter sizes first, then the rendered pieces, their cache, the blur behind the
 * glows and a golden sheet. Geometry is given as fractions of a square's side, so many expected
 * values are a fraction times 100 or another test side. RobotArt turns a part, a side and a scale
 * into an image with a frame in points, and keeps the result in a cache that outlives a single
 * test. Tests that render letters, pieces or the sheet therefore first make sure that an
 * application exists, and the cache test counts from its own starting point.
 */
#include "UI/Panel/Robot/RobotArt.hpp"

#include "MascotPieces.hpp"
#include "Support/ImageCompare.hpp"
#include "Support/QtApplication.hpp"
#include "UI/Panel/Robot/RobotAntennaLight.hpp"
#include "UI/Panel/Robot/RobotEyes.hpp"
#include "UI/Panel/Robot/RobotGlow.hpp"
#include "UI/Panel/Robot/RobotSnooze.hpp"
#include "UI/Panel/Robot/RobotSteam.hpp"
#include "UI/Rendering.hpp"

#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using Part = RobotArt::Part;
using Tint = RobotAntennaLight::Tint;
using Asset = RobotArt::Asset;

// Goldens is a sibling of the fixtures folder. parent_path() only strips the last component, so
// VELKARO_FIXTURES must not end in a slash, or Goldens would be looked for inside it.
const std::filesystem::path goldens = std::filesystem::path(VELKARO_FIXTURES).parent_path() / "Goldens";

// Compares each axis by itself, so a failure tells which coordinate is off.
void expectPoint(QPointF actual, QPointF expected, double tolerance = 1e-6) {
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
}

// Path elements are not points but carry a type as well; this drops the type. For curves the index
// can land on a control point, so callers pick indices by the path's structure.
QPointF element(const QPainterPath& path, int i) {
    return {path.elementAt(i).x, path.elementAt(i).y};
}

// Comparing the corner and the size, not all four edges, keeps a shifted rectangle apart from a
// resized one in the failure output.
void expectRect(const QRectF& actual, const QRectF& expected, double tolerance = 1e-9) {
    expectPoint(actual.topLeft(), expected.topLeft(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

TEST(RobotEyes, PathsPlaceBothEyesWhereTheFaceExpectsThem) {
    const QSizeF square(100, 100);
    // Open eyes: one ellipse per eye; the polygons of the subpaths reach the ellipses'
    // extremes exactly.
    const auto open = RobotEyes::openEyes(square).toSubpathPolygons();
    // Each subpath gives one polygon, so two polygons mean that the eyes are not joined. The index
    // below relies on this count, hence the ASSERT.
    ASSERT_EQ(open.size(), 2);
    // The ellipse has half-axes 3.4 and 4.1 around its centre: the first eye runs from 35.128 to
    // 41.928 across.
    expectRect(open[0].boundingRect(), QRectF(38.528 - 3.4, 44.2495 - 4.1, 6.8, 8.2), 1e-6);
    expectRect(open[1].boundingRect(), QRectF(61.426 - 3.4, 44.265 - 4.1, 6.8, 8.2), 1e-6);

    // Shut eyes: a quadratic arc per eye, kept by the path as the equal cubic.
    const QPainterPath shut = RobotEyes::shutEyes(square);
    // A cubic takes a move and three curve elements, so two eyes make 8. Elements 0 and 3 are the
    // first arc's ends, 4 and 7 the second's.
    ASSERT_EQ(shut.elementCount(), 8);
    EXPECT_TRUE(shut.elementAt(0).isMoveTo());
    expectPoint(element(shut, 0), {34.3178, 45.4495});
    expectPoint(element(shut, 3), {42.7382, 45.4495});
    // Raising a quadratic to a cubic puts the first handle two thirds of the way from the start to
    // the quadratic's control point, so 1.5 times that step recovers the control. Here the handle
    // lies about 0.9333 below the start, and 1.5 times that is the 1.4 between 45.4495 and
    // 46.8495.
    const QPointF control = element(shut, 0) + 1.5 * (element(shut, 1) - element(shut, 0));
    expectPoint(control, {38.528, 46.8495});

    // The happy arches share the shut arcs' ends and rise where those sag.
    const QPainterPath happy = RobotEyes::happyEyes(square);
    ASSERT_EQ(happy.elementCount(), 8);
    for (const int i : {0, 3, 4, 7})
        expectPoint(element(happy, i), element(shut, i));
    // y grows downwards, so a smaller y on the first handle means that the arch rises.
    EXPECT_LT(happy.elementAt(1).y, happy.elementAt(0).y);

    // Dead eyes: two separate strokes per eye.
    const QPainterPath dead = RobotEyes::deadEyes(square);
    ASSERT_EQ(dead.elementCount(), 8);
    // The arms reach 3.1 from the eye's centre on both axes: 38.528 - 3.1 = 35.428 and 44.2495 -
    // 3.1 = 41.1495. The first pair is the falling stroke, the second the rising one.
    const QPointF cross[] = {{35.428, 41.1495}, {41.628, 47.3495}, {35.428, 47.3495}, {41.628, 41.1495}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Even elements start a stroke and odd ones end it. A line between the strokes would turn
        // element 2 into a line element and fail here.
        EXPECT_EQ(dead.elementAt(i).isMoveTo(), i % 2 == 0);
        expectPoint(element(dead, i), cross[i]);
    }
}

TEST(RobotEyes, AWideRectangleStretchesOpenEyesButKeepsCrossesSquare) {
    const QSizeF wide(200, 100);
    const auto open = RobotEyes::openEyes(wide).toSubpathPolygons();
    ASSERT_EQ(open.size(), 2);
    // Doubling only the width doubles the eye's 6.8 to 13.6 and leaves its height at 8.2.
    EXPECT_NEAR(open[0].boundingRect().width(), 13.6, 1e-6);
    EXPECT_NEAR(open[0].boundingRect().height(), 8.2, 1e-6);
    const QPainterPath dead = RobotEyes::deadEyes(wide);
    // One arm spans 6.2 at width 100, so it spans 12.4 here on both axes. Scaling y by the height
    // would give 6.2 and flatten the cross.
    const QPointF arm = element(dead, 1) - element(dead, 0);
    EXPECT_NEAR(arm.x(), 12.4, 1e-9);
    EXPECT_NEAR(arm.y(), 12.4, 1e-9); // 45 degrees, sized by the width alone
}

// QColor stores its RGB channels in 16 bits, about 0.000015 per step, so the tolerance of 1e-4
// absorbs that rounding but would catch a value rounded to 8 bits in most cases.
TEST(RobotArt, ColoursAreTheArtsOwn) {
    struct Case {
        const char* name;
        QColor color;
        double r, g, b, a;
    };
    const Case cases[] = {
        {"eye light", RobotEyes::light(), 0.7102, 0.8833, 0.9789, 1},
        {"eye glow", RobotEyes::glow(), 0.24, 0.5, 1.0, 1},
        {"eye red", RobotEyes::red(), 1.0, 0.36, 0.32, 1},
        {"eye red glow", RobotEyes::redGlow(), 1.0, 0.12, 0.1, 1},
        {"blue light", RobotAntennaLight::color(Tint::blue), 0.72, 0.9, 1.0, 1},
        {"amber light", RobotAntennaLight::color(Tint::amber), 1.0, 0.72, 0.2, 1},
        {"red light", RobotAntennaLight::color(Tint::red), 1.0, 0.27, 0.23, 1},
        {"snooze letter", RobotSnooze::color(), 0.88, 0.95, 1.0, 1},
        {"snooze glow", RobotSnooze::glow(), 0.55, 0.8, 1.0, 1},
        {"shade", RobotArt::shadeColor(), 0.1, 0.2, 0.42, 0.22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.color.redF(), c.r, 1e-4);
        EXPECT_NEAR(c.color.greenF(), c.g, 1e-4);
        EXPECT_NEAR(c.color.blueF(), c.b, 1e-4);
        EXPECT_NEAR(c.color.alphaF(), c.a, 1e-4);
    }
}

TEST(RobotArt, GlowRadiiFollowTheSide) {
    for (const double side : {100.0, 60.0, 96.0}) {
        SCOPED_TRACE(side);
        // Both radii are linear in the side: at 100 they are 1.2 and 3.5.
        EXPECT_NEAR(RobotEyes::glowRadii(side).inner, 0.012 * side, 1e-12);
        EXPECT_NEAR(RobotEyes::glowRadii(side).outer, 0.035 * side, 1e-12);
    }
}

TEST(RobotAntennaLight, HaloAndBallFramesAndFills) {
    const QPointF centre(50, 20);
    for (const double radius : {4.0, 4.467}) {
        SCOPED_TRACE(radius);
        // The frames are squares centred on the light, so each side is twice the reach: 2.6 × 4 =
        // 10.4 gives a halo 20.8 wide, while the ball's reach is only 4.08.
        expectRect(RobotAntennaLight::haloFrame(centre, radius),
                   QRectF(50 - 2.6 * radius, 20 - 2.6 * radius, 5.2 * radius, 5.2 * radius));
        expectRect(RobotAntennaLight::ballFrame(centre, radius),
                   QRectF(50 - 1.02 * radius, 20 - 1.02 * radius, 2.04 * radius, 2.04 * radius));
    }
    // A halo of radius 4 is a 20.8 square whose gradient is solid near the light and gone
    // exactly at the square's edge.
    const QRadialGradient halo = RobotAntennaLight::haloFill(Tint::amber, centre, 4);
    EXPECT_NEAR(RobotAntennaLight::haloFrame(centre, 4).width(), 20.8, 1e-12);
    EXPECT_NEAR(halo.radius(), 10.4, 1e-12);
    expectPoint(halo.center(), centre);
    const auto stops = halo.stops();
    ASSERT_EQ(stops.size(), 3);
    // Stops are stored as fractions of the gradient's radius; multiplying by 10.4 turns them back
    // into distances. The first lies 2.4 out, the second 6.4, which are about 0.231 and 0.615 of
    // the way.
    EXPECT_NEAR(stops[0].first * 10.4, 0.6 * 4, 1e-9);
    EXPECT_NEAR(stops[0].second.alphaF(), 0.9, 1e-3);
    EXPECT_NEAR(stops[1].first * 10.4, 1.6 * 4, 1e-9);
    EXPECT_NEAR(stops[1].second.alphaF(), 0.35, 1e-3);
    EXPECT_EQ(stops[2].first, 1.0);
    EXPECT_EQ(stops[2].second.alpha(), 0);
    // rgb() leaves out the alpha, so this compares the colour that the invisible last stop still
    // carries.
    EXPECT_EQ(stops[2].second.rgb(), RobotAntennaLight::color(Tint::amber).rgb());

    // The ball's highlight sits up and to the left; blue borrows amber's warm colours.
    const QRadialGradient ball = RobotAntennaLight::ballFill(Tint::blue, centre, 4);
    const QRectF ballFrame = RobotAntennaLight::ballFrame(centre, 4);
    // For this frame, which is 8.16 wide and starts at (45.92, 15.92), the highlight lies at about
    // (49.18, 18.69), up and left of (50, 20).
    expectPoint(ball.center(),
                ballFrame.topLeft() + QPointF(0.4 * ballFrame.width(), 0.34 * ballFrame.height()));
    EXPECT_NEAR(ball.radius(), 5, 1e-12);
    EXPECT_EQ(ball.stops(), RobotAntennaLight::ballFill(Tint::amber, centre, 4).stops());
    const auto red = RobotAntennaLight::ballFill(Tint::red, centre, 4).stops();
    ASSERT_EQ(red.size(), 3);
    // The middle stop carries the tint: its green is red's 0.27 in one case and amber's 0.72 in
    // the other, also when blue was asked for.
    EXPECT_NEAR(red[1].second.greenF(), 0.27, 1e-4);
    EXPECT_NEAR(ball.stops()[1].second.greenF(), 0.72, 1e-4);
}

// Each case lists the ends, the bounds and the peaks of one table as fractions of the square, so
// an edit to a table has to be matched here.
TEST(RobotSteam, WispTablesKeepTheirBoundsAndProfile) {
    struct Case {
        const char* name;
        const std::array<RobotGeometry::WispRow, 28>& rows;
        double firstY, lastY, leftMin, leftMax, rightMin, rightMax, widest;
        double firstStrength, lastStrength, peakMin, peakMax;
    };
    const Case cases[] = {
        {"large", RobotGeometry::largeWisp, 0.49833, 0.68367, 0.4767, 0.5179, 0.4927, 0.5559, 0.049, 0.133,
         0.144, 0.3, 0.41},
        {"small", RobotGeometry::smallWisp, 0.55967, 0.659, 0.4307, 0.4702, 0.4580, 0.4781, 0.032, 0.131,
         0.128, 0.34, 0.36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& rows = c.rows;
        EXPECT_NEAR(rows.front().y, c.firstY, 1e-9);
        EXPECT_NEAR(rows.back().y, c.lastY, 1e-9);
        // 28 rows have 27 gaps between them. For the large wisp this gives 0.18534 / 27, about
        // 0.00686 per row.
        const double step = (c.lastY - c.firstY) / 27;
        double widest = 0, peak = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            // The allowed error is far smaller than a step, so a missing, repeated or swapped row
            // fails.
            EXPECT_NEAR(rows[i].y, c.firstY + static_cast<double>(i) * step, 2e-5);
            EXPECT_GE(rows[i].left, c.leftMin);
            EXPECT_LE(rows[i].left, c.leftMax);
            EXPECT_GE(rows[i].right, c.rightMin);
            EXPECT_LE(rows[i].right, c.rightMax);
            // A row whose edges meet or cross would pinch or twist the outline, so the width must
            // stay above zero.
            EXPECT_LT(rows[i].left, rows[i].right);
            widest = std::max(widest, rows[i].right - rows[i].left);
            peak = std::max(peak, rows[i].strength);
        }
        // The widest row is found while walking the table; the end rows are then measured against
        // this found value and not against the case's rounded one.
        EXPECT_NEAR(widest, c.widest, 0.002);
        // Narrow and faint at both ends.
        EXPECT_LT(rows.front().right - rows.front().left, widest / 3);
        EXPECT_LT(rows.back().right - rows.back().left, widest / 3);
        EXPECT_NEAR(rows.front().strength, c.firstStrength, 1e-9);
        EXPECT_NEAR(rows.back().strength, c.lastStrength, 1e-9);
        EXPECT_GE(peak, c.peakMin);
        EXPECT_LE(peak, c.peakMax);
    }
}

TEST(RobotSteam, MirroredWispsUseTheMirroredEdgesAndStayClosed) {
    // Rows are y, left, right and strength. Two rows with equal edges make a plain rectangle, so
    // each corner can be worked out by hand.
    const std::array<RobotGeometry::WispRow, 2> rows{{{0.2, 0.45, 0.47, 0.3}, {0.4, 0.45, 0.47, 0.3}}};
    // Mirroring maps x to 1.09 - x, a reflection about 0.545: the left edge 0.45 becomes 0.64,
    // thus 64 at width 100, and the right edge 0.47 becomes 62. The y values 0.2 and 0.4 only
    // scale with the height of 50.
    const QPainterPath path = RobotWisp{rows, true}.path(QSizeF(100, 50));
    // Down the left edges, back up the right ones, closed.
    const QPointF expected[] = {{64, 10}, {64, 20}, {62, 20}, {62, 10}, {64, 10}};
    // Four corners and the closing line back to the start make five elements.
    ASSERT_EQ(path.elementCount(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        expectPoint(element(path, i), expected[i], 1e-9);
    }

    // The small wisp stands left of the large one and its mirrored copy, spanning about 0.614
    // to 0.659, right of it and clear of it.
    const auto& all = RobotWisp::all();
    // A unit square leaves the outline in fractions, so its box compares directly with the table
    // values.
    const QRectF small = all[1].path(QSizeF(1, 1)).boundingRect();
    const QRectF large = all[0].path(QSizeF(1, 1)).boundingRect();
    const QRectF mirrored = all[2].path(QSizeF(1, 1)).boundingRect();
    EXPECT_FALSE(all[1].mirrored);
    EXPECT_TRUE(all[2].mirrored);
    EXPECT_LT(small.center().x(), large.center().x());
    EXPECT_LT(large.right(), mirrored.left());
    EXPECT_NEAR(mirrored.left(), 0.614, 0.004);
    EXPECT_NEAR(mirrored.right(), 0.659, 0.002);
    // A wisp without rows gives an empty path.
    EXPECT_TRUE(RobotWisp{}.path(QSizeF(1, 1)).isEmpty());
}

TEST(RobotSteam, TheFadeRunsOverTheWispsHeightWithOneStopPerRow) {
    const RobotWisp& wisp = RobotWisp::all()[0];
    const QLinearGradient fade = wisp.fade(QSizeF(100, 200));
    // The gradient runs straight down at half the width. Its ends are the first and last row, not
    // the square's edges, so at height 200 it starts near 99.67 and stops near 136.73.
    expectPoint(fade.start(), {50, 200 * 0.49833});
    expectPoint(fade.finalStop(), {50, 200 * 0.68367});
    const auto stops = fade.stops();
    ASSERT_EQ(stops.size(), 28);
    for (std::size_t i = 0; i < 28; ++i) {
        SCOPED_TRACE(i);
        const auto& row = RobotGeometry::largeWisp[i];
        // Each row's y is rescaled to the gradient's own 0 to 1, so the first row falls on 0 and
        // the last on 1.
        EXPECT_NEAR(stops[static_cast<int>(i)].first, (row.y - 0.49833) / (0.68367 - 0.49833), 1e-9);
        EXPECT_NEAR(stops[static_cast<int>(i)].second.alphaF(), row.strength, 1e-3);
        // The strength is carried by the alpha alone; the colour stays white at each stop.
        EXPECT_EQ(stops[static_cast<int>(i)].second.rgb(), QColor(Qt::white).rgb());
    }
}

TEST(RobotSnooze, LetterSizesAreFractionsOfTheSide) {
    struct Case {
        double side;
        int index;
        double fontSize, glowRadius, padding;
    };
    // At side 96 letter 0 is 0.13 × 96 = 12.48 and letters 1 and 2 are 0.095 × 96 = 9.12. The glow
    // is 0.015 of the side. The padding is a whole number: 4.8 comes out as 5.
    const Case cases[] = {
        {96, 0, 12.48, 1.44, 5}, {96, 1, 9.12, 1.44, 5}, {96, 2, 9.12, 1.44, 5},
        {100, 0, 13, 1.5, 5},    {60, 1, 5.7, 0.9, 3}, // 60 × 0.05 is a hair above 3 in doubles
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " " + std::to_string(c.index));
        EXPECT_NEAR(RobotSnooze::fontSize(c.index, c.side), c.fontSize, 1e-9);
        EXPECT_NEAR(RobotSnooze::glowRadius(c.side), c.glowRadius, 1e-9);
        EXPECT_EQ(RobotSnooze::padding(c.side), c.padding);
    }
}

TEST(RobotSnooze, OutlinesKeepFractionalSizes) {
    testing::ensureApplication();
    const auto big96 = RobotSnooze::letter(0, 96), small96 = RobotSnooze::letter(1, 96);
    const auto big100 = RobotSnooze::letter(0, 100);
    // letter() can come back empty, so all three results are checked before they are dereferenced.
    ASSERT_TRUE(big96 && small96 && big100);
    const QRectF b96 = big96->outline.boundingRect(), s96 = small96->outline.boundingRect();
    const QRectF b100 = big100->outline.boundingRect();
    // The ratios below divide by glyph heights, and a font without outlines would give an empty
    // box.
    ASSERT_GT(b96.height(), 0);
    // Whole-pixel fonts (12 and 9, or 12 and 13) would break these ratios.
    EXPECT_NEAR(b96.height() / s96.height(), 12.48 / 9.12, 1e-6);
    // The same letter at sides 96 and 100 must differ by exactly 96 / 100, whatever font is in
    // use.
    EXPECT_NEAR(b96.height() / b100.height(), 0.96, 1e-6);
    EXPECT_NEAR(b96.height(), 12.48 * 0.55, 12.48 * 0.1); // a bold lower-case letter
    // The glyph sits inside its line box, with the padding all round.
    const QRectF inner = QRectF(QPointF(0, 0), big96->size).adjusted(5, 5, -5, -5);
    EXPECT_TRUE(inner.adjusted(-0.5, -0.5, 0.5, 0.5).contains(b96)) << b96.x() << " " << b96.y();
    // A side of zero or NaN yields no letter.
    EXPECT_FALSE(RobotSnooze::letter(0, 0));
    EXPECT_FALSE(RobotSnooze::letter(0, std::numeric_limits<double>::quiet_NaN()));
}

TEST(RobotArt, PieceFramesAtSideHundred) {
    testing::ensureApplication();
    struct Case {
        const char* name;
        Part part;
        double side, scale;
        QRectF frame; // for snooze letters only the origin is checked
    };
    // Frames are in points and do not depend on the scale. The shade shares the ball's frame, so
    // it can be laid over it without an offset, and the eyes cover the whole square.
    const Case cases[] = {
        {"shade", Part::shade(), 100, 2, {44, 9, 12, 12}},
        {"ball amber", Part::ball(Tint::amber), 100, 2, {44, 9, 12, 12}},
        {"ball red", Part::ball(Tint::red), 100, 1, {44, 9, 12, 12}},
        {"halo blue", Part::halo(Tint::blue), 100, 2, {37, 1, 26, 27}},
        {"halo red", Part::halo(Tint::red), 100, 1, {37, 1, 26, 27}},
        {"shut eyes", Part::shutEyes(), 100, 2, {0, 0, 100, 100}},
        {"open eyes", Part::openEyes(), 60, 1, {0, 0, 60, 60}},
        {"dead eyes", Part::deadEyes(), 100, 1, {0, 0, 100, 100}},
        {"snooze 0 at 100", Part::snooze(0), 100, 1, {-5, -5, 0, 0}},
        {"snooze 1 at 60", Part::snooze(1), 60, 2, {-3, -3, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto piece = RobotArt::piece(c.part, c.side, c.scale);
        ASSERT_TRUE(piece);
        // A snooze piece starts at minus its padding, -5 at side 100 and -3 at side 60, so the
        // letter's line box itself begins at 0. Its size depends on the font and is left out.
        expectPoint(piece->frame.topLeft(), c.frame.topLeft(), 1e-12);
        if (c.part.kind != Part::Kind::snooze) {
            EXPECT_EQ(piece->frame.size(), c.frame.size());
        }
        // frame() must agree with the rendered piece, so a layout can rely on it in place of the
        // piece's own frame.
        EXPECT_EQ(RobotArt::frame(c.part, c.side, c.scale), piece->frame);
    }
    const auto shut = RobotArt::piece(Part::shutEyes(), 100, 2);
    ASSERT_TRUE(shut);
    // 100 points at scale 2 are 200 pixels.
    EXPECT_EQ(shut->image.size(), QSize(200, 200));
}

TEST(RobotArt, EveryPieceIsItsFrameTimesItsRenderScale) {
    testing::ensureApplication();
    std::vector<Part> parts{Part::openEyes(), Part::shutEyes(), Part::deadEyes(), Part::shade()};
    for (const Tint tint : RobotAntennaLight::tints) {
        parts.push_back(Part::halo(tint));
        parts.push_back(Part::ball(tint));
    }
    for (const int i : {0, 1, 2})
        parts.push_back(Part::wisp(i));
    for (const int i : {0, 1})
        parts.push_back(Part::snooze(i));
    // 104.5 is there for the fractional case, where points and pixels do not divide evenly.
    for (const double side : {100.0, 60.0, 104.5}) {
        for (const double scale : {1.0, 2.0}) {
            for (const Part& part : parts) {
                SCOPED_TRACE(std::to_string(side) + " @" + std::to_string(scale) + " kind " +
                             std::to_string(static_cast<int>(part.kind)) + "/" + std::to_string(part.index));
                const auto piece = RobotArt::piece(part, side, scale);
                ASSERT_TRUE(piece);
                // Wisps and snooze letters are rendered at twice the asked scale. The image's
                // device pixel ratio is doubled too, so they keep their size in points.
                const bool doubled = part.kind == Part::Kind::wisp || part.kind == Part::Kind::snooze;
                const double rs = doubled ? 2 * scale : scale;
                EXPECT_EQ(RobotArt::renderScale(part, scale), rs);
                EXPECT_EQ(piece->image.devicePixelRatio(), rs);
                // A partly covered pixel counts as a whole one: 104.5 points need 105 pixels at
                // scale 1 and 209 at scale 2. Taking off 1e-6 first stops rounding noise, such as
                // 200.0000000001, from adding a column.
                EXPECT_EQ(piece->image.width(),
                          static_cast<int>(std::ceil(piece->frame.width() * rs - 1e-6)));
                EXPECT_EQ(piece->image.height(),
                          static_cast<int>(std::ceil(piece->frame.height() * rs - 1e-6)));
                if (part.kind == Part::Kind::wisp) {
                    // The outline's box grown by 2 points and made integral.
                    const QRectF box = RobotWisp::all()[static_cast<std::size_t>(part.index)]
                                           .path(QSizeF(side, side))
                                           .boundingRect();
                    const QRectF& f = piece->frame;
                    EXPECT_EQ(f.left(), std::floor(box.left() - 2));
                    EXPECT_EQ(f.top(), std::floor(box.top() - 2));
                    EXPECT_EQ(f.right(), std::ceil(box.right() + 2));
                    EXPECT_EQ(f.bottom(), std::ceil(box.bottom() + 2));
                }
                // Something is drawn in every piece.
                const QImage argb = piece->image.convertToFormat(QImage::Format_ARGB32);
                // Right sizes alone would also pass for a transparent image, so the pixels with
                // any alpha are counted.
                int inked = 0;
                for (int y = 0; y < argb.height(); ++y)
                    for (int x = 0; x < argb.width(); ++x)
                        inked += qAlpha(argb.pixel(x, y)) > 0;
                EXPECT_GT(inked, 0);
            }
        }
    }
}

TEST(RobotArt, TheCacheKeepsOnePiecePerPartSideAndScale) {
    testing::ensureApplication();
    const double side = 77; // used by no other test
    const auto first = RobotArt::piece(Part::halo(Tint::amber), side, 1);
    ASSERT_TRUE(first);
    // Other tests may have filled the cache in the same process, so the checks use the difference
    // from this count. It is taken after the first piece, which is already included.
    const std::size_t count = RobotArt::cachedPieces();
    const auto again = RobotArt::piece(Part::halo(Tint::amber), side, 1);
    ASSERT_TRUE(again);
    // Copies of a QImage that share their data have the same cacheKey(). Equal keys thus show that
    // the stored image was returned, where a fresh render with equal pixels would have another
    // key.
    EXPECT_EQ(again->image.cacheKey(), first->image.cacheKey());
    EXPECT_EQ(RobotArt::cachedPieces(), count);

    // A new scale, a side that differs in its last bit and another tint each add an entry;
    // the first piece stays.
    const auto sharper = RobotArt::piece(Part::halo(Tint::amber), side, 2);
    ASSERT_TRUE(sharper);
    EXPECT_NE(sharper->image.cacheKey(), first->image.cacheKey());
    EXPECT_EQ(RobotArt::cachedPieces(), count + 1);
    // nextafter() gives the closest double above 77. That it adds an entry shows that the side is
    // compared exactly, without rounding.
    ASSERT_TRUE(RobotArt::piece(Part::halo(Tint::amber), std::nextafter(side, 100.0), 1));
    EXPECT_EQ(RobotArt::cachedPieces(), count + 2);
    ASSERT_TRUE(RobotArt::piece(Part::halo(Tint::red), side, 1));
    EXPECT_EQ(RobotArt::cachedPieces(), count + 3);
    // Still the first image, so the entries added since then have not replaced it.
    EXPECT_EQ(RobotArt::piece(Part::halo(Tint::amber), side, 1)->image.cacheKey(), first->image.cacheKey());

    // Requests that render nothing leave nothing behind.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Bad {
        const char* name;
        Part part;
        double side, scale;
    };
    // Valid wisps are 0 to 2, and both side and scale must be finite and above zero. Each row
    // breaks one of these rules and leaves the rest valid, so a failure points to a single
    // condition.
    const Bad bad[] = {
        {"wisp 3", Part::wisp(3), side, 1},
        {"wisp -1", Part::wisp(-1), side, 1},
        {"side 0", Part::shade(), 0, 1},
        {"side -0", Part::shade(), -0.0, 1},
        {"negative side", Part::shade(), -10, 1},
        {"side NaN", Part::shade(), nan, 1},
        {"scale 0", Part::shade(), side, 0},
        {"infinite scale", Part::shade(), side, std::numeric_limits<double>::infinity()},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(RobotArt::piece(b.part, b.side, b.scale));
        EXPECT_FALSE(RobotArt::frame(b.part, b.side, b.scale));
    }
    // Had a failed request been stored as an empty entry, the count would have grown here.
    EXPECT_EQ(RobotArt::cachedPieces(), count + 3);

    // The whole-square images are cached the same way.
    const QImage body = RobotArt::asset(Asset::body, side, 2);
    // 77 points at scale 2 make 154 pixels.
    EXPECT_EQ(body.size(), QSize(154, 154));
    EXPECT_EQ(body.devicePixelRatio(), 2);
    EXPECT_EQ(RobotArt::asset(Asset::body, side, 2).cacheKey(), body.cacheKey());
    EXPECT_NE(RobotArt::asset(Asset::body, side, 1).cacheKey(), body.cacheKey());
    // Assets come as plain images, so a bad side is reported by a null image and not by an empty
    // optional.
    EXPECT_TRUE(RobotArt::asset(Asset::tile, nan, 2).isNull());
}

// The painted images line up with the pieces: the bulb under the lights, a dark visor under
// the eyes, the happy eyes on the eye line with nothing elsewhere, an opaque tile.
TEST(RobotArt, ImagesFitThePiecesPlaces) {
    testing::ensureApplication();
    const double side = 100, scale = 2;
    const QImage body = RobotArt::asset(Asset::body, side, scale).convertToFormat(QImage::Format_ARGB32);
    const QImage eyes = RobotArt::asset(Asset::eyes, side, scale).convertToFormat(QImage::Format_ARGB32);
    const QImage tile = RobotArt::asset(Asset::tile, side, scale).convertToFormat(QImage::Format_ARGB32);
    // Takes a place in points and reads the pixel there, cutting off fractions: (99.5, 99.5) at
    // scale 2 is pixel 199, the last of 200. A point at 100 would fall outside.
    const auto at = [&](const QImage& image, QPointF point) {
        return image.pixelColor(static_cast<int>(point.x() * scale), static_cast<int>(point.y() * scale));
    };
    const QColor bulb = at(body, RobotArt::bulbCentre(side));
    EXPECT_EQ(bulb.alpha(), 255);
    EXPECT_GT(bulb.lightnessF(), 0.7);
    for (const auto& eye : RobotEyes::bothEyes) {
        const QPointF c = RobotEyes::centre(eye, QSizeF(side, side));
        const QColor visor = at(body, c);
        EXPECT_EQ(visor.alpha(), 255);
        // The eyes glow in light colours, so the body must be dark and opaque at each eye's
        // centre.
        EXPECT_LT(visor.lightnessF(), 0.3);
        // The arch's top passes just above the eye's centre.
        EXPECT_GT(at(eyes, c - QPointF(0, 0.8)).alpha(), 200);
    }
    // One probe lies above and one below the eye line, which is near y = 44, so stray paint in the
    // eyes image would show.
    EXPECT_EQ(at(eyes, QPointF(50, 20)).alpha(), 0);
    EXPECT_EQ(at(eyes, QPointF(50, 80)).alpha(), 0);
    EXPECT_EQ(at(body, QPointF(3, 3)).alpha(), 0);
    for (const QPointF corner : {QPointF(0, 0), QPointF(99.5, 99.5)})
        EXPECT_EQ(at(tile, corner).alpha(), 255);
}

TEST(RobotGlow, BlurSpreadsLikeAGaussianAndKeepsWhatItSpreads) {
    // A 5 × 5 block (a variance of 2 along each axis) blurred by a standard deviation of 3
    // pixels has a variance of 2 + 9.
    QImage dot(41, 41, QImage::Format_ARGB32_Premultiplied);
    dot.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // blur reads it.
        QPainter p(&dot);
        p.fillRect(QRect(18, 18, 5, 5), Qt::white);
    }
    // The radius is twice the standard deviation, so 6 stands for the 3 pixels named above.
    const double radius = 6;
    const QImage blurred = RobotGlow::blurred(dot, radius);
    ASSERT_EQ(blurred.size(), dot.size());
    double sum = 0, spread = 0;
    for (int y = 0; y < 41; ++y) {
        for (int x = 0; x < 41; ++x) {
            const int a = qAlpha(blurred.pixel(x, y));
            sum += a;
            // Summing the squared distance from column 20, weighted by alpha, and dividing by the
            // total gives the variance along x.
            spread += a * (x - 20) * (x - 20);
            // Equality with the mirrored and the transposed pixel makes the blur symmetric left to
            // right and alike on both axes, so the variance need only be measured along x.
            EXPECT_EQ(a, qAlpha(blurred.pixel(40 - x, y))) << x << "," << y;
            EXPECT_EQ(a, qAlpha(blurred.pixel(y, x))) << x << "," << y;
        }
    }
    // A blur moves alpha about but must not create or lose it: 25 pixels of 255 are 6375, give or
    // take 2 % for rounding to whole levels.
    EXPECT_NEAR(sum, 25 * 255, 25 * 255 * 0.02);
    EXPECT_NEAR(spread / sum, 11, 11 * 0.05);
    // Premultiplied channels never pass their alpha.
    const QRgb centre = blurred.pixel(20, 20);
    EXPECT_LE(qRed(centre), qAlpha(centre));

    // Content at an edge spreads inwards; what would pass the edge is lost.
    QImage corner(12, 12, QImage::Format_ARGB32_Premultiplied);
    corner.fill(Qt::transparent);
    {
        QPainter p(&corner);
        p.fillRect(QRect(0, 0, 3, 3), Qt::white);
    }
    const QImage cornerBlurred = RobotGlow::blurred(corner, 4);
    EXPECT_GT(qAlpha(cornerBlurred.pixel(0, 0)), 0);
    // The corner pixel was fully opaque before. It gives alpha away to the inside and over the
    // edge and gets too little back to stay at 255.
    EXPECT_LT(qAlpha(cornerBlurred.pixel(0, 0)), 255);
    EXPECT_GT(qAlpha(cornerBlurred.pixel(5, 0)), 0);
    // The far corner is nine pixels from the block on both axes, beyond the reach of a radius of
    // 4.
    EXPECT_EQ(qAlpha(cornerBlurred.pixel(11, 11)), 0);

    // Tiny radii change nothing.
    EXPECT_EQ(RobotGlow::blurred(dot, 0.05), dot);
    // A NaN radius hands back the image unchanged, so a bad value costs the glow but not the
    // content.
    EXPECT_EQ(RobotGlow::blurred(dot, std::numeric_limits<double>::quiet_NaN()), dot);
}

TEST(RobotGlow, ShadowsTakeTheColourAndSitUnderTheContent) {
    QImage square(30, 30, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    {
        QPainter p(&square);
        p.fillRect(QRect(10, 10, 10, 10), Qt::white);
    }
    QColor glow(0, 128, 255);
    glow.setAlphaF(0.5f);
    const QImage shadow = RobotGlow::shadow(square, glow, 2).convertToFormat(QImage::Format_ARGB32);
    // (15, 15) is about five pixels from the square's edges, more than this blur reaches, so the
    // mask is still full there. What remains is the glow's own alpha: 0.5 × 255, about 128.
    const QColor inside = shadow.pixelColor(15, 15);
    EXPECT_NEAR(inside.alpha(), 128, 2);
    EXPECT_NEAR(inside.blue(), 255, 2);
    EXPECT_NEAR(inside.green(), 128, 3);
    EXPECT_GT(shadow.pixelColor(15, 8).alpha(), 0); // it spreads past the square
    EXPECT_EQ(shadow.pixelColor(15, 2).alpha(), 0); // but not far
    const QImage lit = RobotGlow::withShadow(square, glow, 2).convertToFormat(QImage::Format_ARGB32);
    // Opaque content hides the shadow beneath it, so the white stays pure. Drawn in the other
    // order it would be tinted blue.
    EXPECT_EQ(lit.pixelColor(15, 15), QColor(Qt::white));
    // Where the content is transparent the shadow must come through unaltered.
    EXPECT_EQ(lit.pixelColor(15, 8), shadow.pixelColor(15, 8));
}

TEST(MascotPieces, TheSheetShowsThePiecesAndMatchesItsGolden) {
    testing::ensureApplication();
    // ARGB32 is not premultiplied, so its pixels compare directly with the palettes' QRgb values
    // below.
    const QImage sheet = MascotPieces::sheet().convertToFormat(QImage::Format_ARGB32);
    // Not blank: well over 5 % of the sheet is art or labels, not the paper or a palette.
    const QRgb backgrounds[] = {sheet.pixel(0, 0),
                                Rendering::palette(Rendering::Scheme::light).color(QPalette::Window).rgb(),
                                Rendering::palette(Rendering::Scheme::dark).color(QPalette::Window).rgb()};
    // Counts the pixels that match none of the three backgrounds. The golden comparison alone
    // would also pass if both the sheet and its golden were blank.
    long drawn = 0;
    for (int y = 0; y < sheet.height(); ++y)
        for (int x = 0; x < sheet.width(); ++x)
            drawn += std::ranges::find(backgrounds, sheet.pixel(x, y)) == std::end(backgrounds);
    EXPECT_GT(static_cast<double>(drawn), 0.05 * sheet.width() * sheet.height());
    testing::expectMatchesGolden(sheet, goldens / "mascot-pieces.png",
                                 testing::imageOutputFolder() / "MascotPieces");
}

} // namespace
} // namespace velkaro
