/*
 * Drives layers, animated values and the frame ticker on a fake clock and checks what they show at
 * chosen times. The fixture owns the clock, the ticker built on it and a view, hidden at first,
 * whose root layer holds most of the layers under test. The tests move time with clocks.advance()
 * and call ticker.tick() themselves before they expect finished animations to be gone. Loops and
 * state changes live under separate keys, so ending the loops leaves a fade running. The last part
 * draws a striped image at reduced sizes and compares two filters.
 */
#include "UI/Panel/AnimatedValue.hpp"
#include "UI/Panel/MotionView.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/Panel/Model/RobotMotion.hpp"
#include "UI/ReduceMotion.hpp"

#include "PanelTestKit.hpp"
#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <random>

namespace velkaro {
namespace {

// A view on a fake media clock, with reduce motion off unless a test turns it on.
class MotionEngine : public ::testing::Test {
  protected:
    MotionEngine() {
        testing::ensureApplication();
        // The setting is static and outlives a test, so it is put into a known state here and
        // again in the destructor.
        ReduceMotion::set(false);
        // A widget needs the application object, so the view is built here, after
        // ensureApplication(), and not in a member initialiser.
        view = std::make_unique<MotionView>(nullptr, ticker);
        view->resize(96, 96);
    }
    ~MotionEngine() override { ReduceMotion::set(false); }

    Layer& root() { return view->rootLayer(); }
    // Animations are timed on the awake clock and not on the wall clock, so this is the time to
    // pass to presentationValue().
    double now() const { return clocks.awakeNow(); }
    static double opacityOf(const Layer& layer, double at) { return layer.presentationValue(LayerProperty::opacity, at); }

    // The order matters: the ticker is built from the clocks and the view from the ticker.
    // Destruction runs backwards, so the view goes while both still exist.
    FakeClocks clocks{1'760'000'000.0, 5000.3};
    FrameTicker ticker{clocks};
    std::unique_ptr<MotionView> view;
};

// The first and last values differ, 0.2 against 0.4, and the peak of 1.0 sits at one second of the
// two, so a loop that is out of phase shows a different value.
const MotionTrack ramp{.period = 2.0, .lead = 0.0, .phases = {0.0, 0.5, 1.0}, .values = {0.2, 1.0, 0.4}};

MotionTrack withLead(const MotionTrack& track, double lead) {
    MotionTrack copy = track;
    copy.lead = lead;
    return copy;
}

// A loop's phase comes from the clock and not from the moment it was added: early starts 0.7 s
// before late, yet both must show the same value. Of a lead, whole cycles drop out, so 1.25 acts
// like 0.25.
TEST_F(MotionEngine, LoopsAgreeWheneverTheyWereAddedAndOnlyTheLeadsFractionCounts) {
    Layer& early = root().addSublayer();
    Layer& late = root().addSublayer();
    Layer& quarter = root().addSublayer();
    Layer& quarterAndACycle = root().addSublayer();
    early.loop(ramp, LayerProperty::opacity);
    quarter.loop(withLead(ramp, 0.25), LayerProperty::opacity);
    clocks.advance(0.7);
    late.loop(ramp, LayerProperty::opacity);
    quarterAndACycle.loop(withLead(ramp, 1.25), LayerProperty::opacity);
    // The clock stands still here, so now() is constant and t sweeps 4 s, two full periods. The
    // step of 0.13 s does not divide the period, so the two cycles are sampled at different
    // phases.
    for (double t = now(); t < now() + 4.0; t += 0.13) {
        SCOPED_TRACE(t);
        EXPECT_DOUBLE_EQ(opacityOf(early, t), opacityOf(late, t));
        EXPECT_NEAR(opacityOf(quarterAndACycle, t), opacityOf(quarter, t), 1e-9);
        EXPECT_NEAR(opacityOf(quarter, t), opacityOf(early, t + 0.5), 1e-9); // a quarter of 2 s ahead
    }
}

TEST_F(MotionEngine, ASecondLoopOnAPropertyReplacesTheFirst) {
    Layer& layer = root().addSublayer();
    layer.loop(ramp, LayerProperty::opacity);
    // The optional function maps the track's value to the property's value, here half the pulse,
    // which lets the check below tell this loop from the ramp.
    layer.loop(RingMotion::pulse(), LayerProperty::opacity, [](double v) { return v / 2.0; });
    layer.loop(RingMotion::turn(), LayerProperty::lineDashPhase);
    // The key is built from the property, which is why one property holds one loop while loops on
    // other properties stand beside it.
    EXPECT_EQ(layer.animationKeys(), (std::vector<std::string>{"loop.opacity", "loop.lineDashPhase"}));
    EXPECT_NEAR(opacityOf(layer, now()), RingMotion::pulse().valueAt(now()) / 2.0, 1e-12);
}

TEST_F(MotionEngine, EndLoopsClearsEveryLoopBelowAndKeepsARunningFade) {
    Layer& parent = root().addSublayer();
    Layer& child = parent.addSublayer();
    Layer& grandchild = child.addSublayer();
    Layer& sibling = root().addSublayer();
    parent.loop(ramp, LayerProperty::scaleY);
    child.loop(ramp, LayerProperty::opacity);
    grandchild.loop(ramp, LayerProperty::positionX);
    sibling.loop(ramp, LayerProperty::opacity);
    // The child now has a loop and a fade on the same property; they do not replace each other
    // because their keys differ, loop.opacity and state.opacity.
    child.fade(0.0, /*animated=*/true);
    // Ending loops works down the tree: the parent, its child and its grandchild each carry one,
    // on three different properties.
    parent.endLoops();
    EXPECT_FALSE(testing::hasLoopBelow(parent));
    EXPECT_EQ(child.animationKeys(), (std::vector<std::string>{"state.opacity"}));
    EXPECT_EQ(sibling.animationKeys(), (std::vector<std::string>{"loop.opacity"})); // not below the parent
    clocks.advance(0.1);
    EXPECT_GT(opacityOf(child, now()), 0.1); // still fading from 1
}

TEST_F(MotionEngine, FadeStartsFromWhatIsShownAndLeavesItsTargetAlone) {
    Layer& layer = root().addSublayer();
    // A new layer is fully opaque, so this fade runs from 1.0 down to 0.4 and must lie strictly
    // between them after 0.1 s.
    layer.fade(0.4, /*animated=*/true);
    clocks.advance(0.1);
    const double midway = opacityOf(layer, now());
    EXPECT_GT(midway, 0.4);
    EXPECT_LT(midway, 1.0);

    layer.fade(0.4, /*animated=*/true); // at its target: nothing changes, the fade runs on
    EXPECT_EQ(opacityOf(layer, now()), midway);
    EXPECT_NE(layer.animation("state.opacity"), nullptr);

    layer.fade(1.0, /*animated=*/true); // turns back from where it is shown
    EXPECT_NEAR(opacityOf(layer, now()), midway, 1e-12);
    // The extra millisecond puts the clock past the end of the spring, where the target is shown
    // exactly and EXPECT_EQ can be used.
    clocks.advance(PanelMetrics::stateChange().settlingDuration() + 0.001);
    EXPECT_EQ(opacityOf(layer, now()), 1.0);

    layer.fade(0.0, /*animated=*/true);
    clocks.advance(0.05);
    layer.fade(1.0, /*animated=*/false); // cancels the running fade
    EXPECT_EQ(layer.animation("state.opacity"), nullptr);
    EXPECT_EQ(opacityOf(layer, now()), 1.0);

    // The conceal curve is over within 0.22 s, so 0.11 s is its middle and the blend is 0.5; a
    // further 0.12 s makes 0.23 s, past the end.
    layer.setContents(QImage(4, 4, QImage::Format_ARGB32), PanelMetrics::conceal()); // a cross-fade
    clocks.advance(0.11);
    EXPECT_NEAR(layer.presentationValue(LayerProperty::contentsBlend, now()), 0.5, 1e-6);
    clocks.advance(0.12);
    EXPECT_EQ(layer.presentationValue(LayerProperty::contentsBlend, now()), 1.0);

    // With reduced motion, animated=true is overruled: the value is set and no animation is added,
    // for opacity and for contents alike.
    ReduceMotion::set(true);
    layer.fade(0.3, /*animated=*/true); // lands at once
    EXPECT_EQ(layer.animation("state.opacity"), nullptr);
    EXPECT_EQ(opacityOf(layer, now()), 0.3);
    layer.setContents(QImage(4, 4, QImage::Format_ARGB32), PanelMetrics::stateChange());
    EXPECT_EQ(layer.animation("state.contents"), nullptr);
}

TEST_F(MotionEngine, ARunningLoopShowsTheStillFrameOfTheSameTime) {
    // The fixed seed makes a failing round come back on the next run with the same standard
    // library.
    std::mt19937 random(20261214);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 200; ++round) {
        // Periods run from 0.3 to 5.3 s and leads from -3 to 3 cycles, so negative leads and leads
        // of more than one cycle are covered.
        const MotionTrack track = MotionTrack::sampled(0.3 + 5.0 * unit(random), -3.0 + 6.0 * unit(random), 24,
                                                       [&](double phase) { return phase * unit(random); });
        const auto transform = [](double v) { return 10.0 - 3.0 * v; };
        Layer running;
        running.loop(track, LayerProperty::lineDashPhase, transform);
        const double at = 1e5 * unit(random);
        // The still layer has no animation and shows its plain property. Both sides go through the
        // same track and transform, so a frozen picture equals the frame a running loop shows at
        // that time.
        Layer still;
        still.lineDashPhase = transform(track.valueAt(at));
        SCOPED_TRACE(::testing::Message() << "period " << track.period << " lead " << track.lead << " at " << at);
        EXPECT_DOUBLE_EQ(running.presentationValue(LayerProperty::lineDashPhase, at),
                         still.presentationValue(LayerProperty::lineDashPhase, at));
    }
}

TEST_F(MotionEngine, TheTickerRunsOnlyWhileAVisibleViewMoves) {
    EXPECT_FALSE(ticker.isRunning());
    Layer& layer = root().addSublayer();
    layer.loop(ramp, LayerProperty::opacity); // hidden view: no frames
    EXPECT_FALSE(ticker.isRunning());
    view->show();
    EXPECT_TRUE(ticker.isRunning());
    view->hide();
    EXPECT_FALSE(ticker.isRunning());
    view->show();
    EXPECT_TRUE(ticker.isRunning());

    root().endLoops();
    // The ticker is given a frame in which to find that nothing moves. Adding a loop below needs
    // no such frame: it starts the ticker at once.
    ticker.tick();
    EXPECT_FALSE(ticker.isRunning()); // nothing moves

    layer.loop(ramp, LayerProperty::opacity);
    EXPECT_TRUE(ticker.isRunning());
    root().endLoops();
    layer.fade(0.0, /*animated=*/true);
    ticker.tick();
    EXPECT_TRUE(ticker.isRunning()); // the fade still moves
    clocks.advance(PanelMetrics::stateChange().settlingDuration() + 0.001);
    // This frame comes after the fade has ended, so it both removes the finished animation and
    // lets the ticker stop.
    ticker.tick();
    EXPECT_FALSE(ticker.isRunning());
    EXPECT_FALSE(root().hasAnimations());

    QWidget owner;
    owner.resize(10, 10);
    AnimatedValue height(owner, 0.0, ticker);
    height.animateTo(40.0, PanelMetrics::disclose()); // owner hidden
    EXPECT_FALSE(ticker.isRunning());
    owner.show();
    // The owner is a plain widget and not a MotionView, so the test itself asks the ticker to look
    // again after showing it.
    ticker.reconsider();
    EXPECT_TRUE(ticker.isRunning());
}

TEST_F(MotionEngine, AnimatedValuesMoveOnTheMediaClockOrLandAtOnce) {
    QWidget owner;
    owner.show();
    AnimatedValue height(owner, 10.0, ticker);
    height.animateTo(36.0, PanelMetrics::disclose());
    EXPECT_EQ(height.value(), 10.0);
    clocks.advance(0.13);
    // The curve has covered 0.6846432 of the way after 0.13 s: 10 + 26 × 0.6846432 is about 27.80.
    // Retargeting must go on from this height and not jump to 36 or 10.
    EXPECT_NEAR(height.value(), 10.0 + 26.0 * 0.6846432, 1e-5);
    height.animateTo(0.0, PanelMetrics::conceal()); // from where it is shown
    EXPECT_NEAR(height.value(), 10.0 + 26.0 * 0.6846432, 1e-5);
    clocks.advance(0.22);
    EXPECT_EQ(height.value(), 0.0);
    ticker.tick();
    EXPECT_FALSE(height.isMoving());

    ReduceMotion::set(true);
    height.animateTo(50.0, PanelMetrics::stateChange());
    EXPECT_EQ(height.value(), 50.0);
    EXPECT_FALSE(height.isMoving());
}

TEST_F(MotionEngine, ATapPlaysOnceAndIsForgotten) {
    view->show();
    Layer& layer = root().addSublayer();
    // This is the value the layer returns to once the tap is over, since the animation does not
    // write to the property.
    layer.scaleX = 1.0;
    layer.add("tap", LayerAnimation::keyframes(LayerProperty::scaleX, {0.0, 0.5, 1.0}, {1.0, 1.2, 1.0}, 0.4, now()));
    layer.add("tap", LayerAnimation::keyframes(LayerProperty::scaleX, {0.0, 0.5, 1.0}, {1.0, 0.8, 1.0}, 0.4, now()));
    EXPECT_EQ(layer.animationKeys().size(), 1U); // a second tap replaces the first
    clocks.advance(0.1);
    // A quarter of 0.4 s is halfway from the first key to the second, so the second tap gives 0.9,
    // midway from 1.0 to 0.8. The first tap would have given 1.1.
    EXPECT_NEAR(layer.presentationValue(LayerProperty::scaleX, now()), 0.9, 1e-12);
    EXPECT_TRUE(ticker.isRunning());
    clocks.advance(0.31);
    EXPECT_EQ(layer.presentationValue(LayerProperty::scaleX, now()), 1.0);
    ticker.tick();
    EXPECT_TRUE(layer.animationKeys().empty());
    EXPECT_FALSE(ticker.isRunning());
}

TEST_F(MotionEngine, KeyFramesFollowTheCurveOfEachSegment) {
    const CubicCurve easeIn{.x1 = 0.42, .y1 = 0.0, .x2 = 1.0, .y2 = 1.0, .duration = 5.0}; // its duration is not used
    // Keys at 0, 0.25 and 1 of 2 s from time 10 fall at 10, 10.5 and 12. There are two segments
    // but one curve, so the second has none of its own.
    const LayerAnimation curved = LayerAnimation::keyframes(LayerProperty::opacity, {0.0, 0.25, 1.0}, {0.0, 1.0, 0.4},
                                                            /*duration=*/2.0, /*begin=*/10.0, {easeIn});
    struct Case {
        double at;
        double value;
    };
    // At 11.25 the second segment is half done, (11.25 - 10.5) / 1.5, giving 1.0 - 0.6 × 0.5 =
    // 0.7. After the end, at 13, the last value holds.
    const Case cases[] = {
        {10.0, 0.0},
        {10.25, 0.3153568}, // halfway through the first segment, easing in
        {10.5, 1.0},        // on the inner key
        {11.25, 0.7},       // halfway through the second, beyond the curves given: linear
        {12.0, 0.4},
        {13.0, 0.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_NEAR(curved.valueAt(c.at), c.value, 1e-6);
    }
}

TEST_F(MotionEngine, TheViewLetsClicksThrough) {
    QWidget parent;
    parent.resize(200, 200);
    MotionView over(&parent, ticker);
    over.setGeometry(0, 0, 200, 200);
    // childAt() skips hidden children as well as those transparent to the mouse, so without
    // showing the parent the checks would pass for the wrong reason.
    parent.show();
    for (const QPoint point : {QPoint(0, 0), QPoint(100, 100), QPoint(199, 199)}) {
        SCOPED_TRACE(point.x());
        EXPECT_EQ(parent.childAt(point), nullptr);
    }
}

} // namespace
} // namespace velkaro

namespace velkaro {
namespace {

// One-pixel stripes, black and white, opaque.
QImage stripes(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) image.setPixel(x, y, x % 2 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return image;
}

// Each level halves the one before, 64, 32, 16, 8, 4, 2, 1, which makes seven. One halving already
// merges each black and white pair into grey.
TEST(LayerFiltering, TrilinearMinificationAveragesFineDetailAtEverySizeWhereLinearShimmers) {
    const QImage art = stripes(64);
    const auto mips = mipLevels(art);
    ASSERT_EQ(mips.size(), 7U); // 64 … 1
    EXPECT_EQ(mips[1].size(), QSize(32, 32));
    EXPECT_NEAR(QColor(mips[6].pixel(0, 0)).lightness(), 128, 2) << "the last level is the average";

    // The spread of greys the stripes leave when drawn at `side`: a well filtered picture
    // is an even grey.
    const auto spread = [&](Layer::Filter filter, double side) {
        Layer layer;
        layer.anchorPoint = QPointF(0, 0);
        layer.bounds = QSizeF(side, side);
        layer.contents = art;
        layer.minificationFilter = filter;
        QImage target(32, 32, QImage::Format_ARGB32_Premultiplied);
        // Red has a grey value of 87, about 40 below the stripes' average, so an unpainted pixel
        // in the measured area would widen the spread.
        target.fill(Qt::red);
        QPainter painter(&target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        layer.render(painter, 0.0);
        // Painting has to be finished before the pixels are read back.
        painter.end();
        int low = 255;
        int high = 0;
        // For a side of 17 this is 15, so pixels 1 to 14 are measured and the blended rim is left
        // out.
        const int inner = static_cast<int>(side) - 2; // away from the edges
        for (int y = 1; y < inner; ++y)
            for (int x = 1; x < inner; ++x) {
                const int grey = qGray(target.pixel(x, y));
                low = std::min(low, grey);
                high = std::max(high, grey);
            }
        return high - low;
    };
    // The level is the base-2 logarithm of the reduction: 64 / 17 is 3.76, hence 1.91. No side
    // lands on a whole level, so trilinear has to blend two of them each time.
    for (const double side : {17.0, 19.0, 23.0, 27.0}) { // levels 1.91, 1.75, 1.48, 1.25
        SCOPED_TRACE(side);
        EXPECT_LT(spread(Layer::Filter::trilinear, side), 40);
        EXPECT_GT(spread(Layer::Filter::linear, side), 100) << "the fault this filter mends";
    }
}

} // namespace
} // namespace velkaro
