// The mascot's figure and the hero's mascot: size by unit, badge, when it moves and floats,
// taps, levels and what assistive technologies see.
#include "UI/Panel/Robot/RobotFigure.hpp"

#include "PanelTestKit.hpp"
#include "Support/QtApplication.hpp"
#include "UI/Ink.hpp"
#include "UI/Panel/Robot/RobotHero.hpp"
#include "UI/ReduceMotion.hpp"
#include "UI/Rendering.hpp"

#include <gtest/gtest.h>

#include <QAccessible>

namespace velkaro {
namespace {

// Checks the mascot's figure and the hero around it from outside: geometry, the scene handed to
// the layer views, grabbed pixels and accessibility state. The fixture's rig supplies fake clocks
// and services, and one PanelContext built on them carries the unit, the panel's open state and
// the frozen time to the figures a test makes. Changing the context or the clock therefore changes
// figures that already exist, so the order of steps within a test matters. Reduce motion is
// process-wide rather than part of the context, so the fixture resets it around each test.
class RobotFigureTest : public ::testing::Test {
  protected:
    RobotFigureTest() { ReduceMotion::set(false); }
    // Several tests leave reduce motion on; without this reset, later tests in the same process
    // would inherit it.
    ~RobotFigureTest() override { ReduceMotion::set(false); }

    bool application = (testing::ensureApplication(), true); // before the rig's timer
    testing::PanelRig rig;
    // Built from the rig's services, so it must stay declared after the rig: members are
    // initialised in this order and destroyed in reverse.
    PanelContext context{rig.services()};
};

TEST_F(RobotFigureTest, WithoutAUnitTheFigureIsAHundredPointsWithItsBadgeOverTheCorner) {
    RobotFigure figure(context);
    EXPECT_EQ(figure.unit(), 1.0);
    EXPECT_EQ(figure.side(), 100.0);
    EXPECT_EQ(figure.cornerRadius(), 22.5);
    EXPECT_EQ(figure.badgeFrame(), QRectF(79, 77, 28, 28)); // 7 past the right edge, 5 below
    // The widget grows to hold the whole badge: 79 + 28 = 107 wide, 77 + 28 = 105 high.
    EXPECT_EQ(figure.size(), QSize(107, 105));
    EXPECT_EQ(figure.outline().boundingRect(), QRectF(0, 0, 100, 100));
    // The layers are laid over a square 25/24 as large, centred, and cut to the outline.
    EXPECT_NEAR(figure.bodyView().square().width(), 100 * 25.0 / 24.0, 1e-9);
    EXPECT_NEAR(figure.overlayView().square().center().x(), 50, 1e-9);

    // Building the hero writes 96 / 100 = 0.96 into the shared context, so the 100-point checks on
    // the first figure have to come before it.
    RobotHero hero(context, 96);
    EXPECT_EQ(context.robotUnit(), 0.96);
    EXPECT_EQ(hero.figure().side(), 96.0);
    EXPECT_NEAR(hero.figure().cornerRadius(), 21.6, 1e-12);
    EXPECT_NEAR(figure.side(), 96.0, 1e-12) << "a figure follows its context's unit";
}

TEST_F(RobotFigureTest, TheBadgeIsRedForBatteriesAndOrangeElse) {
    const QPalette palette = Rendering::palette(Rendering::Scheme::light);
    EXPECT_EQ(RobotFigure::badgeInk("battery.25", palette), Ink::red(palette));
    EXPECT_EQ(RobotFigure::badgeInk("thermometer.high", palette), Ink::orange(palette));

    struct Case {
        HeroPose pose;
        // Empty means the pose shows no badge, and both pixel counts below must then stay low.
        std::optional<QColor> ink;
    };
    const Case cases[] = {
        {HeroPose::safetyStop(HeroPose::SafetyKind::battery), Ink::red(palette)},
        {HeroPose::safetyStop(HeroPose::SafetyKind::heat), Ink::orange(palette)},
        {HeroPose::helperOff(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pose.kind()));
        RobotFigure figure(context);
        figure.setPalette(palette);
        // Unanimated, so the badge is fully present or absent at once and the picture needs no
        // clock advance.
        figure.setLook(RobotLook::of(c.pose), /*animated=*/false);
        EXPECT_EQ(figure.badgePresence(), c.ink ? 1.0 : 0.0);
        // The glyph's ink shows inside the badge's circle, on the window colour.
        const QImage picture = testing::grab(figure);
        // Cuts the 28-point frame to its middle 16 by 16. That square's half diagonal is about
        // 11.3, less than the circle's radius of 14, so its corners stay inside the badge.
        const QRect badge = figure.badgeFrame().adjusted(6, 6, -6, -6).toRect();
        int inked = 0;
        int window = 0;
        for (int y = badge.top(); y <= badge.bottom(); ++y) {
            for (int x = badge.left(); x <= badge.right(); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                // The three channel differences are summed, and a total below 30 still counts as
                // ink, which lets slightly blended pixels through.
                if (c.ink && std::abs(pixel.red() - c.ink->red()) + std::abs(pixel.green() - c.ink->green()) +
                                     std::abs(pixel.blue() - c.ink->blue()) <
                                 30)
                    ++inked;
                // Only pixels whose centre lies within the figure's outline count, because window
                // colour beyond the rounded corner would prove nothing about a badge.
                if (pixel == palette.color(QPalette::Window) &&
                    figure.outline().contains(QPointF(x + 0.5, y + 0.5)))
                    ++window; // the badge's ground over the figure
            }
        }
        EXPECT_EQ(inked > 10, c.ink.has_value());
        EXPECT_EQ(window > 50, c.ink.has_value());
    }
}

TEST_F(RobotFigureTest, ItMovesOnlyWhenOpenUnfrozenAndNotReducedAndFloatsOnlyWhenItBobs) {
    struct Case {
        const char* what;
        bool open;
        std::optional<double> frozen;
        bool reduce;
        HeroPose pose;
        bool moves;
        // Floating needs motion as well as a look that bobs: the sleeping look moves without
        // floating.
        bool floats;
    };
    const Case cases[] = {
        {"open, awake", true, {}, false, HeroPose::awake(2), true, true},
        {"closed", false, {}, false, HeroPose::awake(2), false, false},
        {"frozen", true, 12.0, false, HeroPose::awake(2), false, false},
        {"reduce motion", true, {}, true, HeroPose::awake(2), false, false},
        {"a look that does not bob", true, {}, false, HeroPose::asleep(), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReduceMotion::set(c.reduce);
        context.setPanelIsOpen(c.open);
        context.setPanelFrozenTime(c.frozen);
        // Made after the context is set, so this covers the state a figure starts with; the steps
        // after the loop cover changes to a living one.
        RobotFigure figure(context);
        figure.setLook(RobotLook::of(c.pose), /*animated=*/false);
        EXPECT_EQ(figure.scene().moves, c.moves);
        EXPECT_EQ(figure.scene().floatBegan.has_value(), c.floats);
        EXPECT_EQ(figure.scene().frozenTime, c.frozen);
        EXPECT_EQ(figure.bodyView().scene(), figure.scene());
        EXPECT_EQ(figure.overlayView().scene(), figure.scene());
    }
    // The float begins when the figure starts to float, and each time it starts again.
    ReduceMotion::set(false);
    context.setPanelFrozenTime(std::nullopt);
    // The loop's last case leaves the panel open. Closing it first makes the float begin at the
    // opening below, two seconds after the look was set.
    context.setPanelIsOpen(false);
    RobotFigure figure(context);
    figure.setLook(RobotLook::of(HeroPose::awake(2)), false);
    rig.clocks.advance(2);
    context.setPanelIsOpen(true);
    EXPECT_EQ(figure.scene().floatBegan, rig.clocks.awakeNow());
    rig.clocks.advance(2);
    figure.setLook(RobotLook::of(HeroPose::awake(3)), true); // still floating: same start
    EXPECT_EQ(figure.scene().floatBegan, rig.clocks.awakeNow() - 2);
    context.setPanelIsOpen(false);
    EXPECT_FALSE(figure.scene().floatBegan);
}

TEST_F(RobotFigureTest, TheHeroCountsTapsInsideItsRoundedSquareWhileMotionIsAllowed) {
    RobotHero hero(context, 96);
    hero.setPose(HeroPose::awake(2));
    hero.show();
    EXPECT_EQ(hero.tapTarget().boundingRect(), QRectF(0, 0, 96, 96));

    // With a radius of 21.6 the corner's arc is centred on (21.6, 21.6). This point is about 27.7
    // away and so outside, while (12, 12) is about 13.6 away and inside.
    testing::click(hero, QPointF(2, 2)); // a corner outside the rounded square
    testing::click(hero, QPointF(94, 94));
    testing::click(hero, QPointF(100, 98)); // on the badge's reach, past the square
    EXPECT_EQ(hero.taps(), 0);

    testing::click(hero, QPointF(48, 48));
    testing::click(hero, QPointF(12, 12)); // inside, near the corner
    EXPECT_EQ(hero.taps(), 2) << "two quick taps count twice";
    EXPECT_EQ(hero.figure().scene().taps, 2);

    ReduceMotion::set(true);
    testing::click(hero, QPointF(48, 48));
    // Reducing motion ignores the new tap but keeps the earlier count.
    EXPECT_EQ(hero.taps(), 2);
}

TEST_F(RobotFigureTest, APoseChangeEasesTheLevelsInUnlessMotionIsReduced) {
    RobotHero hero(context, 96);
    hero.show();
    hero.setPose(HeroPose::awake(2)); // the first pose lands at once
    EXPECT_TRUE(hero.figure().bodyView().levels().isIdentity());

    hero.setPose(HeroPose::off());
    const ColorLevels target = ColorLevels::of(RobotLook::of(HeroPose::off()));
    // No time has passed since the pose changed, so the ease still shows its starting levels.
    EXPECT_TRUE(hero.figure().bodyView().levels().isIdentity());
    rig.advance(0.1);
    const ColorLevels midway = hero.figure().bodyView().levels();
    EXPECT_LT(midway.saturation, 1);
    EXPECT_GT(midway.saturation, 0);
    rig.advance(1);
    // Compared exactly: 1.1 seconds after the change the ease must have landed on the target, not
    // merely near it.
    EXPECT_EQ(hero.figure().bodyView().levels(), target);

    ReduceMotion::set(true);
    hero.setPose(HeroPose::safetyStop(HeroPose::SafetyKind::heat));
    // A heat stop shares its levels with the helper-off look, so the badge checked next tells them
    // apart. Both must land without any clock advance.
    EXPECT_EQ(hero.figure().bodyView().levels(), ColorLevels::of(RobotLook::of(HeroPose::helperOff())));
    EXPECT_EQ(hero.figure().badgePresence(), 1.0);
}

TEST_F(RobotFigureTest, AssistiveTechnologiesDoNotSeeTheMascot) {
    RobotHero hero(context, 96);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&hero);
    // Must be an assertion, since the lines below dereference the pointer. Qt keeps ownership of
    // the interface, so the test does not delete it.
    ASSERT_NE(element, nullptr);
    EXPECT_TRUE(element->state().invisible);
    // The hero contains a figure, yet it must not be exposed as a child either.
    EXPECT_EQ(element->childCount(), 0);
}

} // namespace
} // namespace velkaro
