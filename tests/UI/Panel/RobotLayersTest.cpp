// The mascot's layer views: still frames, loops, the float, taps and when contents are built.
#include "UI/Panel/Robot/RobotLayers.hpp"

#include "PanelTestKit.hpp"
#include "Support/QtApplication.hpp"
#include "UI/Panel/Model/RobotMotion.hpp"
#include "UI/Panel/Robot/RobotSteam.hpp"
#include "UI/ReduceMotion.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <cmath>
#include <numbers>

namespace velkaro {
namespace {

using Eyes = RobotLook::Eyes;

// A view that notes what the base class asks of it.
template <class View> class Noting final : public View {
  public:
    using View::View;
    int changes = 0;
    int builds = 0;

  protected:
    void change(const std::optional<RobotScene>& old, const RobotScene& next) override {
        ++changes;
        View::change(old, next);
    }
    void build(double side, double scale) override {
        ++builds;
        View::build(side, scale);
    }
};

RobotLook lookOf(const HeroPose& pose) {
    return RobotLook::of(pose);
}

// Layer views of a 100-point square on a fake media clock, reduce motion off.
class RobotLayers : public ::testing::Test {
  protected:
    RobotLayers() {
        ReduceMotion::set(false);
        for (RobotLayerView* view :
             {static_cast<RobotLayerView*>(&body), static_cast<RobotLayerView*>(&overlay)}) {
            view->resize(100, 100);
            view->setSquare(QRectF(0, 0, 100, 100));
        }
    }

    double now() const { return clocks.awakeNow(); }
    void showBoth(const RobotScene& scene) {
        body.show(scene);
        overlay.show(scene);
    }
    // A still scene of `look` at `frozen` (rest without one).
    static RobotScene still(const RobotLook& look, std::optional<double> frozen = std::nullopt) {
        return {.look = look, .moves = false, .frozenTime = frozen, .floatBegan = std::nullopt, .taps = 0};
    }
    RobotScene moving(const RobotLook& look, std::optional<double> floatBegan, int taps = 0) const {
        return {
            .look = look, .moves = true, .frozenTime = std::nullopt, .floatBegan = floatBegan, .taps = taps};
    }
    static double shown(const Layer& layer, LayerProperty property, double at) {
        return layer.presentationValue(property, at);
    }
    // Whether a tap response plays on `layer` at `at`.
    static bool tapping(const Layer& layer, double at) {
        for (const auto& key : layer.animationKeys())
            if (key.starts_with("tap.") && !layer.animation(key)->finishedAt(at)) return true;
        return false;
    }

    bool application = (testing::ensureApplication(), true); // before the widgets
    FakeClocks clocks{1'800'000'000.0, 5000.0};
    FrameTicker ticker{clocks};
    Noting<RobotBodyView> body{nullptr, ticker};
    Noting<RobotOverlayView> overlay{nullptr, ticker};
};

TEST_F(RobotLayers, TheRestFrameShowsEachPuffWholeAndTheLettersPartWayUp) {
    for (const HeroPose pose : {HeroPose::awake(3), HeroPose::reachable(), HeroPose::attentive(),
                                HeroPose::asleep(), HeroPose::off(), HeroPose::helperOff()}) {
        const RobotLook look = lookOf(pose);
        SCOPED_TRACE(static_cast<int>(pose.kind()));
        overlay.show(still(look));
        for (std::size_t i = 0; i < overlay.wisps().size(); ++i) {
            const auto& [rise0, lean0] = overlay.wisps()[i].copies[0];
            const auto& [rise1, lean1] = overlay.wisps()[i].copies[1];
            EXPECT_NEAR(rise0->opacity, 1.0, 1e-12);
            EXPECT_NEAR(rise0->scaleY, 1.0, 1e-12);
            EXPECT_EQ(rise0->translationY, 0.0);
            EXPECT_NEAR(rise1->opacity, 0.0, 1e-12);
            EXPECT_EQ(lean0->shear, 0.0);
            EXPECT_EQ(overlay.wisps()[i].group->opacity, static_cast<int>(i) < look.wisps ? 1.0 : 0.0);
        }
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(overlay.way(i));
            const auto& [from, to] = *overlay.way(i);
            const double t = RobotSnoozeMotion::restPhases[static_cast<std::size_t>(i)];
            const QPointF expected = from + t * (to - from);
            EXPECT_NEAR(overlay.letter(i).position.x(), expected.x(), 0.5);
            EXPECT_NEAR(overlay.letter(i).position.y(), expected.y(), 0.5);
            EXPECT_EQ(overlay.letter(i).position.x(),
                      std::round(overlay.letter(i).position.x())); // on whole pixels
        }
        EXPECT_NEAR(overlay.letter(0).opacity, 0.930, 5e-4);
        EXPECT_NEAR(overlay.letter(1).opacity, 0.809, 5e-4);
        EXPECT_EQ(overlay.snooze().opacity, look.snoozes ? 1.0 : 0.0);
        EXPECT_NEAR(overlay.blueHalo().opacity, 0.4875, 1e-12);
        EXPECT_NEAR(overlay.amberHalo().opacity, 0.825, 1e-12);
        EXPECT_EQ(overlay.redHalo().opacity, 0.55);
        EXPECT_FALSE(overlay.red().opacity > 0 && overlay.amber().opacity > 0);
        EXPECT_EQ(overlay.blinkEyes().opacity, 0.0);
        EXPECT_EQ(overlay.openEyes().scaleY, 1.0);
    }
    // Letter 0 rises up and to the right from (0.77, 0.17) to (0.82, 0.06) of the side
    // (plus its frame's origin), letter 1 along a parallel path 0.07 left and 0.09 lower.
    const auto& [from0, to0] = *overlay.way(0);
    const auto& [from1, to1] = *overlay.way(1);
    EXPECT_NEAR((to0 - from0).x(), 5.0, 1e-9);
    EXPECT_NEAR((to0 - from0).y(), -11.0, 1e-9);
    EXPECT_NEAR((to1 - from1).x(), 5.0, 1e-9);
    EXPECT_NEAR(from0.x() - from1.x(), 7.0, 1e-9);
    EXPECT_NEAR(from1.y() - from0.y(), 9.0, 1e-9);
}

TEST_F(RobotLayers, StillFramesAtAFrozenTime) {
    struct Case {
        double at;
        int copy;
        double opacity, stretch, lift; // of wisp 0's copy, lift in points of the 100-point side
    };
    const Case cases[] = {
        {0.0, 0, 0.0, 0.6, 0.0},  // phase 0: just born
        {0.0, 1, 1.0, 1.0, 0.0},  // phase 0.5: at full strength, not lifted yet
        {2.7, 0, 0.5, 1.2, 1.25}, // phase 0.75
        {2.7, 1, 0.5, 0.8, 0.0},  // phase 0.25
    };
    overlay.show(still(lookOf(HeroPose::awake(3))));
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "at " << c.at << " copy " << c.copy);
        overlay.show(still(lookOf(HeroPose::awake(3)), c.at));
        const auto& [rise, lean] = overlay.wisps()[0].copies[static_cast<std::size_t>(c.copy)];
        EXPECT_NEAR(rise->opacity, c.opacity, 1e-9);
        EXPECT_NEAR(rise->scaleY, c.stretch, 1e-9);
        EXPECT_NEAR(rise->translationY, -c.lift, 1e-9);
    }
    // At 2.7 s the halo is at the antenna pulse of phase 2.7 ÷ 3.1, letters at 2.7 ÷ 4.4 (+ 0.45).
    overlay.show(still(lookOf(HeroPose::awake(3)), 2.7));
    EXPECT_NEAR(overlay.blueHalo().opacity, 0.75 * RobotAntennaPulse::track().value(2.7 / 3.1), 1e-12);
    overlay.show(still(lookOf(HeroPose::asleep()), 2.7));
    EXPECT_NEAR(overlay.letter(1).opacity, std::sin(std::numbers::pi * (2.7 / 4.4 + 0.45 - 1)), 1e-12);
    EXPECT_NEAR(overlay.amberHalo().opacity, 0.5 + 0.5 * RobotAntennaPulse::track().value(2.7 / 3.1), 1e-12);

    // The peak of the first blink: the happy eyes shut, the open eyes squash.
    body.show(still(lookOf(HeroPose::awake(2)), 4.54));
    overlay.show(still(lookOf(HeroPose::awake(2)), 4.54));
    EXPECT_NEAR(body.lids().opacity, 0.0, 1e-9);
    EXPECT_NEAR(overlay.blinkEyes().opacity, 1.0, 1e-9);
    overlay.show(still(lookOf(HeroPose::attentive()), 4.54));
    EXPECT_NEAR(overlay.openEyes().scaleY, 0.1, 1e-9);
    EXPECT_EQ(overlay.blinkEyes().opacity, 0.0);
}

TEST_F(RobotLayers, ARunningSceneShowsTheStillFrameOfEachMoment) {
    // A second pair of views draws the frozen frames of the same moments.
    Noting<RobotBodyView> stillBody{nullptr, ticker};
    Noting<RobotOverlayView> stillOverlay{nullptr, ticker};
    for (RobotLayerView* view :
         {static_cast<RobotLayerView*>(&stillBody), static_cast<RobotLayerView*>(&stillOverlay)})
        view->setSquare(QRectF(0, 0, 100, 100));
    const double began = 3.2 * 1562; // a whole number of floats: the frozen float's phase
    const std::function<void(const Layer&, const Layer&, double)> compare = [&](const Layer& running,
                                                                                const Layer& frozen,
                                                                                double at) {
        if (shown(running, LayerProperty::opacity, at) == 0 && shown(frozen, LayerProperty::opacity, at) == 0)
            return; // hidden, like the wisps a look has not: nothing runs there
        for (const LayerProperty property :
             {LayerProperty::opacity, LayerProperty::positionX, LayerProperty::positionY,
              LayerProperty::scaleX, LayerProperty::scaleY, LayerProperty::translationY,
              LayerProperty::shear}) {
            const bool position =
                property == LayerProperty::positionX || property == LayerProperty::positionY;
            EXPECT_NEAR(shown(running, property, at), shown(frozen, property, at), position ? 0.5 : 0.01)
                << keyPath(property);
        }
        ASSERT_EQ(running.sublayers().size(), frozen.sublayers().size());
        for (std::size_t i = 0; i < running.sublayers().size(); ++i)
            compare(*running.sublayers()[i], *frozen.sublayers()[i], at);
    };
    for (const HeroPose pose : {HeroPose::awake(3), HeroPose::attentive(), HeroPose::asleep()}) {
        SCOPED_TRACE(static_cast<int>(pose.kind()));
        const RobotLook look = lookOf(pose);
        showBoth(still(look)); // posed at once: no fade runs below
        showBoth(moving(look, look.bob > 0 ? std::optional(began) : std::nullopt));
        for (const double later : {0.0, 0.31, 1.6, 2.05, 7.77}) {
            const double at = now() + later;
            SCOPED_TRACE(at);
            stillBody.show(still(look, at));
            stillOverlay.show(still(look, at));
            compare(body.rootLayer(), stillBody.rootLayer(), at);
            compare(overlay.rootLayer(), stillOverlay.rootLayer(), at);
        }
    }
    // The lean of the large wisp swings its shear between about ±0.0378, the small ones' ±0.0705.
    showBoth(moving(lookOf(HeroPose::awake(3)), began));
    const auto swing = [&](std::size_t wisp) {
        double widest = 0;
        for (double t = 0; t < 4.6; t += 0.01)
            widest = std::max(widest, std::abs(shown(*overlay.wisps()[wisp].copies[0].second,
                                                     LayerProperty::shear, now() + t)));
        return widest;
    };
    EXPECT_NEAR(swing(0), 0.0378, 2e-4);
    EXPECT_NEAR(swing(1), 0.0705, 2e-4);
    EXPECT_NEAR(swing(2), 0.0705, 2e-4);
}

TEST_F(RobotLayers, OnlyTheWispsOfTheLookRunAndNothingRunsWithoutMotion) {
    overlay.show(moving(lookOf(HeroPose::awake(2)), now()));
    const RobotOverlayView::Wisp& third = overlay.wisps()[2];
    EXPECT_EQ(third.group->opacity, 0.0);
    EXPECT_FALSE(testing::hasLoopBelow(*third.group));
    EXPECT_TRUE(testing::hasLoopBelow(*overlay.wisps()[1].group));
    EXPECT_NEAR(third.copies[0].first->opacity, 1.0, 1e-12) << "still values are set all the same";

    for (const HeroPose pose : {HeroPose::awake(3), HeroPose::asleep(), HeroPose::attentive()}) {
        showBoth(still(lookOf(pose), now()));
        EXPECT_FALSE(testing::hasLoopBelow(body.rootLayer()));
        EXPECT_FALSE(testing::hasLoopBelow(overlay.rootLayer()));
    }
    // Dim eyes: no overlay eyes; the body's eyes dimmed, still blinking on their own.
    showBoth(moving(lookOf(HeroPose::off()), std::nullopt));
    for (Layer* eyes : {&overlay.openEyes(), &overlay.shutEyes(), &overlay.deadEyes(), &overlay.blinkEyes()})
        EXPECT_EQ(eyes->opacity, 0.0);
    EXPECT_EQ(body.eyes().opacity, 0.3);
}

TEST_F(RobotLayers, TheFloatRisesFromItsStartAndGlidesBackOnlyWhileMotionGoesOn) {
    const RobotLook bobbing = lookOf(HeroPose::awake(2));
    struct Case {
        double at;
        double translation;
        double scale;
    };
    const Case frozen[] = {
        {0.0, 0.0, 1.0}, {3.2, 0.0, 1.0}, {1.6, -2.109375, 1.008}, {4.8, -2.109375, 1.008}};
    for (const auto& c : frozen) {
        SCOPED_TRACE(c.at);
        body.show(still(bobbing, c.at));
        EXPECT_NEAR(body.floating().translationY, c.translation, 1e-9);
        EXPECT_NEAR(body.floating().scaleY, c.scale, 1e-9);
        EXPECT_EQ(body.floating().scaleX, body.floating().scaleY);
    }
    body.show(still(lookOf(HeroPose::asleep()), 1.6)); // bob 0: never floats
    EXPECT_EQ(body.floatShown(now()), (RobotLayerView::Float{1.0, 0.0}));

    const double began = now();
    body.show(moving(bobbing, began));
    EXPECT_NEAR(body.floatShown(began).translationY, 0.0, 1e-9);
    EXPECT_NEAR(body.floatShown(began + 1.6).translationY, -2.109375, 1e-9);
    EXPECT_NEAR(body.floatShown(began + 1.6).scale, 1.008, 1e-9);
    EXPECT_NEAR(body.floatShown(began + 3.2).translationY, 0.0, 1e-9);

    // A look that does not bob, while the panel stays open: back to rest in 0.3 s, easing out.
    clocks.advance(1.6);
    body.show(moving(lookOf(HeroPose::asleep()), std::nullopt));
    EXPECT_NEAR(body.floatShown(now()).translationY, -2.109375, 1e-9);
    const double halfway = body.floatShown(now() + 0.15).translationY;
    EXPECT_LT(halfway, -0.1);
    EXPECT_GT(halfway, -2.109375 * 0.5) << "eases out: more than half the way back at half the time";
    EXPECT_EQ(body.floatShown(now() + 0.3), (RobotLayerView::Float{1.0, 0.0}));

    // Closing the panel while floating: at rest at once.
    body.show(moving(bobbing, now()));
    clocks.advance(1.6);
    body.show(still(bobbing));
    EXPECT_EQ(body.floatShown(now()), (RobotLayerView::Float{1.0, 0.0}));
    EXPECT_FALSE(testing::hasLoopBelow(body.rootLayer()));
}

TEST_F(RobotLayers, TapsAreAnsweredOncePerBlinkAndOnlyWhileMoving) {
    const RobotLook happy = lookOf(HeroPose::awake(2));
    showBoth(moving(happy, now(), /*taps=*/0));
    showBoth(moving(happy, now(), 1));
    ASSERT_TRUE(tapping(body.lids(), now()));
    const double first = body.lastTap();
    EXPECT_EQ(first, now());
    // The tap's values: shut over 0.08 s easing in, shut until 0.13 s, open by 0.27 s easing out.
    const double easeInHalf = 0.3153568;
    EXPECT_NEAR(shown(body.lids(), LayerProperty::opacity, now() + 0.04), 1 - easeInHalf, 1e-6);
    EXPECT_EQ(shown(body.lids(), LayerProperty::opacity, now() + 0.1), 0.0);
    EXPECT_NEAR(shown(body.lids(), LayerProperty::opacity, now() + 0.2), 1 - easeInHalf, 1e-6);
    EXPECT_NEAR(shown(overlay.blinkEyes(), LayerProperty::opacity, now() + 0.04), easeInHalf, 1e-6);

    clocks.advance(0.2);
    showBoth(moving(happy, first, 2)); // 0.2 s later: still blinking, not answered
    EXPECT_EQ(body.lastTap(), first);
    clocks.advance(0.1);
    showBoth(moving(happy, first, 3)); // 0.3 s after the first: answered
    EXPECT_EQ(body.lastTap(), now());

    // Without motion a tap is not answered, and not made up for once motion returns.
    clocks.advance(1);
    const double answered = body.lastTap();
    showBoth(still(happy));
    showBoth(RobotScene{
        .look = happy, .moves = false, .frozenTime = std::nullopt, .floatBegan = std::nullopt, .taps = 4});
    showBoth(moving(happy, now(), 4));
    EXPECT_EQ(body.lastTap(), answered);
    EXPECT_FALSE(tapping(body.lids(), now()));

    // Open eyes squash to a tenth; dead eyes do nothing here.
    showBoth(moving(lookOf(HeroPose::attentive()), now(), 5));
    EXPECT_NEAR(shown(overlay.openEyes(), LayerProperty::scaleY, now() + 0.1), 0.1, 1e-12);
    clocks.advance(1);
    overlay.show(moving(lookOf(HeroPose::helperOff()), std::nullopt, 6));
    EXPECT_FALSE(tapping(overlay.openEyes(), now()));
    EXPECT_FALSE(tapping(overlay.blinkEyes(), now()));
}

TEST_F(RobotLayers, AnEqualSceneChangesNothingAndContentsAreBuiltOncePerSideAndScale) {
    const RobotScene scene = moving(lookOf(HeroPose::awake(2)), now());
    const int builds = body.builds;
    body.show(scene);
    body.show(scene);
    EXPECT_EQ(body.changes, 1);
    body.setSquare(QRectF(0, 0, 100, 100));
    body.resize(100, 100);
    EXPECT_EQ(body.builds, builds);

    body.setSquare(QRectF(0, 0, 60, 60)); // a new side: built again and the scene applied anew
    EXPECT_EQ(body.builds, builds + 1);
    EXPECT_EQ(body.changes, 2);
    EXPECT_EQ(body.drawn()->side, 60);

    // Painted at another ratio, the contents are built for it.
    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    body.resize(60, 60);
    body.render(&image);
    EXPECT_EQ(body.drawn()->scale, 2);
}

TEST(RobotLayerView, WithoutAWindowTheScaleIsThePrimaryScreensRatio) {
    testing::ensureApplication();
    // 1 on the offscreen platform; 2 when the test runs under QT_SCALE_FACTOR=2.
    const double expected = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                                : 1.0;
    ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), expected);
    RobotOverlayView view;
    view.setSquare(QRectF(0, 0, 96, 96));
    ASSERT_TRUE(view.drawn());
    EXPECT_EQ(view.drawn()->scale, expected);
    EXPECT_EQ(view.openEyes().contents.devicePixelRatio(), expected);
}

} // namespace
} // namespace velkaro
