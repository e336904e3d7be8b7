// The state ring: still frames, loops, the fade between states and when it moves.
#include "UI/Color.hpp"
#include "UI/Panel/AgentRowView.hpp"
#include "UI/Panel/Model/RobotMotion.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/Panel/StateRing.hpp"
#include "UI/ReduceMotion.hpp"
#include "UI/Shapes.hpp"

#include "PanelTestKit.hpp"
#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using State = PanelRow::State;

// A ring that counts its draws.
class CountingRing final : public RingView {
  public:
    using RingView::RingView;
    // Counts the call and still lets the base run the body, so the ring is really drawn while the
    // tests read one draw per call.
    void withoutActions(const std::function<void()>& body) override {
        ++draws;
        RingView::withoutActions(body);
    }
    int draws = 0;
};

class StateRingTest : public ::testing::Test {
  protected:
    StateRingTest() {
        // Reduced motion is set through a static call and outlives a test, so it is cleared here
        // and again in the destructor, which also runs when an ASSERT ends a test early.
        ReduceMotion::set(false);
        window.resize(100, 100);
        window.show();
    }
    ~StateRingTest() override { ReduceMotion::set(false); }

    // A ring laid out at 34 × 34.
    CountingRing& laidOut() {
        auto* ring = new CountingRing(&window, rig.ticker);
        ring->setGeometry(0, 0, StateRing::side, StateRing::side);
        // RingView::show takes a state and hides QWidget's show, so the widget's own has to be
        // named.
        ring->QWidget::show();
        return *ring;
    }
    double now() const { return rig.clocks.awakeNow(); }
    // A loop is told by its key, such as loop.opacity; the fade's animation is called state and
    // does not count.
    static bool hasLoop(const Layer& layer) {
        for (const auto& key : layer.animationKeys())
            if (key.starts_with("loop.")) return true;
        return false;
    }

    // Members are built in the order they are declared, so the application exists before the
    // window, as a QWidget needs it to.
    bool application = (testing::ensureApplication(), true);
    testing::PanelRig rig;
    PanelContext context{rig.services()};
    // Declared last and so destroyed first, together with the rings it owns, while the rig whose
    // ticker they were given is still there.
    QWidget window;
};

TEST_F(StateRingTest, StillFramesComeFromTheTracksAtTheFrozenTime) {
    struct Case {
        const char* what;
        State state;
        std::optional<double> frozen;
        double dashPhaseOfLength; // working: the dash phase as a share of the length
        double opacity;
    };
    // The dash phase is one minus the turn: an eighth of a turn gives 1 - 0.125 = 0.875, half a
    // turn gives 0.5. The pulse falls from 1.0 at 0.5 s to 0.4 at 1.5 s, and 0.7 is halfway, met
    // once on the way down and once on the way back up.
    const Case cases[] = {
        {"working, nothing frozen: an eighth of a turn", State::working, std::nullopt, 0.875, 1.0},
        {"working at 0.7 s: half a turn", State::working, 0.7, 0.5, 1.0},
        {"waiting, nothing frozen", State::waiting, std::nullopt, 0, 1.0},
        {"waiting at 0.5 s", State::waiting, 0.5, 0, 1.0},
        {"waiting at 1.0 s", State::waiting, 1.0, 0, 0.7},
        {"waiting at 1.5 s", State::waiting, 1.5, 0, 0.4},
        {"waiting at 2.0 s", State::waiting, 2.0, 0, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingRing& ring = laidOut();
        ring.show(c.state, /*moves=*/false, c.frozen);
        const Layer& layer = ring.ring();
        ASSERT_TRUE(layer.shape);
        EXPECT_FALSE(hasLoop(layer)) << "a still frame";
        EXPECT_NEAR(layer.opacity, c.opacity, 1e-9);
        if (c.state == State::working) {
            EXPECT_EQ(layer.shape->strokeColor, Color::brand());
            ASSERT_EQ(layer.shape->dashPattern.size(), 2U);
            // Dash and gap add up to one length, so a single arc and a single gap go round, and a
            // phase shift by the whole length is one full turn.
            EXPECT_NEAR(layer.shape->dashPattern[0], 0.75 * ring.length(), 1e-9);
            EXPECT_NEAR(layer.shape->dashPattern[1], 0.25 * ring.length(), 1e-9);
            EXPECT_NEAR(layer.lineDashPhase, c.dashPhaseOfLength * ring.length(), 1e-9);
        } else {
            EXPECT_EQ(layer.shape->strokeColor, PanelMetrics::waitingAmber());
            EXPECT_TRUE(layer.shape->dashPattern.empty()) << "a solid outline";
        }
        EXPECT_EQ(layer.lineWidth, RingView::lineWidth);
        EXPECT_EQ(layer.shape->lineCap, Qt::RoundCap);
        delete &ring;
    }
    // The outline: a continuous rounded square inset by half the line.
    CountingRing& ring = laidOut();
    ring.show(State::working, false, std::nullopt);
    const QPainterPath outline = Shapes::continuousRoundedRect(QRectF(0.75, 0.75, 32.5, 32.5), RingView::cornerRadius);
    EXPECT_NEAR(ring.length(), outline.length(), 1e-9);
    EXPECT_EQ(ring.ring().shape->path, outline);
}

TEST_F(StateRingTest, MovingRingsLoopOnTheMediaClock) {
    CountingRing& working = laidOut();
    working.show(State::working, /*moves=*/true, std::nullopt);
    CountingRing& waiting = laidOut();
    waiting.show(State::waiting, /*moves=*/true, std::nullopt);
    rig.advance(0.35);
    const double length = working.length();
    // The expected values take now() itself, not the time since show. The phase runs against the
    // turn, so it is the length times one minus the turn.
    EXPECT_NEAR(working.ring().presentationValue(LayerProperty::lineDashPhase, now()),
                length * (1 - RingMotion::turn().valueAt(now())), 1e-6);
    EXPECT_NEAR(waiting.ring().presentationValue(LayerProperty::opacity, now()), RingMotion::pulse().valueAt(now()), 1e-6);
    EXPECT_NE(working.ring().animation("loop.lineDashPhase"), nullptr);
    EXPECT_NE(waiting.ring().animation("loop.opacity"), nullptr);
}

TEST_F(StateRingTest, TheSameRingAgainDrawsNothingAndNothingIsDrawnBeforeTheFirstLayout) {
    CountingRing& ring = laidOut();
    ring.show(State::working, /*moves=*/true, std::nullopt);
    // Taken after the first show, so however many draws that needed, only later ones are compared.
    // The change to a still ring at 0.7 s adds one, its repeat none.
    const int draws = ring.draws;
    ring.show(State::working, /*moves=*/true, std::nullopt);
    EXPECT_EQ(ring.draws, draws);
    ring.show(State::working, /*moves=*/false, 0.7);
    ring.show(State::working, /*moves=*/false, 0.7);
    EXPECT_EQ(ring.draws, draws + 1);

    // This ring has no layout and is not visible yet: the state it is given next is kept in
    // shown(), but nothing is drawn and the length stays 0.
    auto* early = new CountingRing(&window, rig.ticker);
    early->show(State::working, /*moves=*/false, std::nullopt);
    EXPECT_EQ(early->draws, 0);
    EXPECT_EQ(early->length(), 0);
    ASSERT_TRUE(early->shown());
    EXPECT_EQ(early->shown()->state, State::working) << "noted";
    early->setGeometry(0, 0, StateRing::side, StateRing::side);
    early->QWidget::show(); // the first layout
    EXPECT_GT(early->length(), 0);
    // No state is passed a second time; the layout draws what was noted, which has nothing frozen
    // and so stands at an eighth of a turn.
    EXPECT_NEAR(early->ring().lineDashPhase, 0.875 * early->length(), 1e-9);
}

TEST_F(StateRingTest, AChangeOfStateWhileMovingFadesTheOldRingOut) {
    CountingRing& ring = laidOut();
    ring.show(State::working, /*moves=*/true, std::nullopt);
    rig.advance(0.3);
    const double before = now();
    // The phase as seen during the loop, read before the change. The fading ring must hold it as
    // its own plain value, or the arc would jump when the fade begins.
    const double oldPhase = ring.ring().presentationValue(LayerProperty::lineDashPhase, before);
    ring.show(State::waiting, /*moves=*/true, std::nullopt);

    const Layer& old = ring.fadingRing();
    ASSERT_NE(old.animation("state"), nullptr);
    ASSERT_TRUE(old.shape);
    EXPECT_EQ(old.shape->strokeColor, Color::brand()) << "the old ring as it was";
    EXPECT_NEAR(old.lineDashPhase, oldPhase, 1e-9);
    EXPECT_NEAR(old.presentationValue(LayerProperty::opacity, before), 1.0, 1e-9);
    // The fade acts on the host because the pulse already animates the opacity of the ring itself;
    // on one layer the two would compete.
    EXPECT_NEAR(ring.ringHost().presentationValue(LayerProperty::opacity, before), 0.0, 1e-9);
    EXPECT_EQ(ring.ring().shape->strokeColor, PanelMetrics::waitingAmber());
    EXPECT_NE(ring.ring().animation("loop.opacity"), nullptr) << "the new ring's loop runs";

    rig.advance(RingView::fadeDuration / 2);
    EXPECT_NEAR(old.presentationValue(LayerProperty::opacity, now()), 0.5, 1e-6);
    EXPECT_NEAR(ring.ringHost().presentationValue(LayerProperty::opacity, now()), 0.5, 1e-6);
    // The extra 0.01 s carries the clock past the end of the fade, where the animation is gone and
    // the plain opacities 0 and 1 remain.
    rig.advance(RingView::fadeDuration / 2 + 0.01);
    EXPECT_EQ(old.animation("state"), nullptr) << "gone after 0.25 s";
    EXPECT_EQ(old.opacity, 0);
    EXPECT_EQ(ring.ringHost().opacity, 1);

    // Not moving, a change is immediate.
    ring.show(State::working, /*moves=*/false, std::nullopt);
    EXPECT_EQ(ring.fadingRing().animation("state"), nullptr);
    EXPECT_EQ(ring.ring().shape->strokeColor, Color::brand());
}

TEST_F(StateRingTest, ARingMovesOnlyWhileThePanelIsOpenNothingIsFrozenAndMotionIsNotReduced) {
    StateRing ring(context, &window);
    ring.QWidget::show();
    ring.setState(State::working);
    ASSERT_NE(ring.view(), nullptr);
    EXPECT_TRUE(hasLoop(ring.view()->ring()));

    // No setState follows: the ring has to take the change from the context by itself.
    context.setPanelIsOpen(false);
    EXPECT_FALSE(hasLoop(ring.view()->ring()));
    context.setPanelIsOpen(true);
    EXPECT_TRUE(hasLoop(ring.view()->ring()));

    ReduceMotion::set(true);
    EXPECT_FALSE(hasLoop(ring.view()->ring()));
    ring.setState(State::waiting);
    EXPECT_FALSE(hasLoop(ring.view()->ring()));
    EXPECT_EQ(ring.view()->fadingRing().animation("state"), nullptr) << "no fade either";
    ReduceMotion::set(false);

    // The panel is open and motion is allowed again, so it is the frozen time that keeps the ring
    // still here.
    context.setPanelFrozenTime(0.7);
    ring.setState(State::working);
    EXPECT_FALSE(hasLoop(ring.view()->ring()));
    EXPECT_NEAR(ring.view()->ring().lineDashPhase, 0.5 * ring.view()->length(), 1e-9);
}

TEST_F(StateRingTest, AChangeOfStateCrossFadesAndAChangeOfMovesAloneDoesNot) {
    struct Case {
        const char* name;
        State from;
        State to;
        bool openBefore; // the panel was open (the ring moved) before the change
        bool fades;
    };
    const Case cases[] = {
        {"working to waiting", State::working, State::waiting, true, true},
        {"waiting to working", State::waiting, State::working, true, true},
        {"idle to working", State::idle, State::working, true, true},
        {"waiting to idle", State::waiting, State::idle, true, true},
        {"moves alone: the panel opens", State::working, State::working, false, false},
        {"closed: at once", State::working, State::idle, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Set before the ring exists, since all cases share the context and the one before may
        // have left the panel open or closed.
        context.setPanelIsOpen(test.openBefore);
        StateRing ring(context, &window);
        ring.QWidget::show();
        ring.setState(test.from);
        rig.advance(0.3);
        // The ring starts to move here, so the setState that follows repeats the same state and
        // must not start a fade.
        if (test.from == test.to) context.setPanelIsOpen(true); // only whether it moves changes
        ring.setState(test.to);
        RingView* view = ring.view();
        // A ring that went idle at once may have no view left, which counts as no fade.
        const bool faded = view && view->fadingRing().animation("state") != nullptr;
        EXPECT_EQ(faded, test.fades);
        if (!test.fades) continue;
        EXPECT_NEAR(view->ringHost().presentationValue(LayerProperty::opacity, now()), 0.0, 1e-9) << "the new look starts unseen";
        rig.advance(RingView::fadeDuration + 0.01);
        EXPECT_EQ(view->fadingRing().animation("state"), nullptr);
        // After a fade to idle the view is still there and its new look is a transparent stroke;
        // for the other states the stroke must have a colour.
        EXPECT_EQ(view->ring().shape->strokeColor == Qt::transparent, test.to == State::idle);
    }
    context.setPanelIsOpen(true);
}

TEST_F(StateRingTest, AnIdleRowKeepsAnEmptyFrameAndItsLayout) {
    auto* row = new AgentRowView(context, &window);
    row->setGeometry(0, 0, 294, 44);
    row->QWidget::show();
    const PanelRow working{.id = "a", .agentID = "claude", .name = "Claude Code", .state = State::working, .detail = "Working"};
    row->setRow(working, AgentRowView::SummaryPlace::below, std::nullopt, std::nullopt);
    const AgentRowView::Frames before = row->frames(294);
    ASSERT_NE(row->ring().view(), nullptr);

    PanelRow idle = working;
    idle.state = State::idle;
    // With the panel open the view would be kept for the fade, and the null check below would
    // fail.
    context.setPanelIsOpen(false); // still: no fade out
    row->setRow(idle, AgentRowView::SummaryPlace::below, std::nullopt, std::nullopt);
    EXPECT_EQ(row->ring().view(), nullptr) << "nothing drawn";
    EXPECT_EQ(row->ring().size(), QSize(34, 34));
    // The logo's place was measured while the row was working, so the empty ring must still sit at
    // that same corner.
    EXPECT_EQ(row->ring().geometry().topLeft(), before.logo.topLeft().toPoint());
    EXPECT_EQ(row->frames(294).title, before.title);
}

} // namespace
} // namespace velkaro
