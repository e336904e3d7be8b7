// The panel's visibility probe and its clock, on a manual loop with fake clocks.
#include "UI/Panel/PanelClock.hpp"
#include "UI/Panel/WindowVisibility.hpp"
#include "UI/ReduceMotion.hpp"

#include "PanelTestKit.hpp"
#include "Support/QtApplication.hpp"

#include <QApplication>

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using testing::PanelRig;

// A binding that counts its writes.
struct Reported {
    bool value = false;
    int writes = 0;
    // Both functions capture this, so a Reported must stay in place for as long as a probe holds
    // its binding.
    Binding<bool> binding() {
        return {[this] { return value; },
                [this](bool next) {
                    value = next;
                    ++writes;
                }};
    }
};

class PanelVisibility : public ::testing::Test {
  protected:
    void SetUp() override { testing::ensureApplication(); }
    // Lets the toolkit deliver its window events, then the main queue take its turn.
    void settle() {
        // The order counts: a window event is what makes the probe queue its report, and the
        // report is written only when the main queue runs.
        QApplication::processEvents();
        rig.loop.runUntilIdle();
    }
    PanelRig rig;
    Reported reported;
    std::shared_ptr<WindowVisibility::Holder> holder = std::make_shared<WindowVisibility::Holder>();
};

TEST_F(PanelVisibility, ShowingAndHidingTheWindowReportOnTheNextTurnOfTheMainQueue) {
    QWidget window;
    // The window is the probe's parent and deletes it, at the end of the test and before the
    // fixture's binding goes.
    auto* probe = new WindowVisibility(reported.binding(), holder, rig.loop, &window);
    (void)probe;
    settle();
    // The value was false already, so the first report of a hidden window counts as no write; that
    // is why the total after showing is 1.
    EXPECT_FALSE(reported.value);
    EXPECT_EQ(holder->window, &window);

    window.show();
    QApplication::processEvents();
    EXPECT_FALSE(reported.value) << "written during the toolkit's own turn";
    rig.loop.runUntilIdle();
    EXPECT_TRUE(reported.value);
    EXPECT_EQ(reported.writes, 1);

    // Further reports of the same state write nothing.
    window.update();
    window.raise();
    settle();
    EXPECT_EQ(reported.writes, 1);

    window.hide();
    settle();
    EXPECT_FALSE(reported.value);
    EXPECT_EQ(reported.writes, 2);
}

TEST_F(PanelVisibility, FollowsTheProbeIntoAnotherWindowAndOutOfAnyWindow) {
    QWidget first;
    QWidget second;
    auto* panel = new QWidget(&first); // the probe sits inside a panel that moves
    auto* probe = new WindowVisibility(reported.binding(), holder, rig.loop, panel);
    second.show();
    settle();
    // The second window is visible, but the probe still sits in the first, which was not shown.
    EXPECT_FALSE(reported.value);

    panel->setParent(&second);
    // Qt hides a widget when its parent changes, so the panel must be shown again even though its
    // new window is visible.
    panel->show();
    settle();
    EXPECT_EQ(holder->window, &second);
    EXPECT_TRUE(reported.value);

    // Without a parent the probe is a top-level widget of its own, yet the holder must become null
    // and not point to the probe. No parent deletes it now, so the test does.
    probe->setParent(nullptr); // removed from its window
    settle();
    EXPECT_EQ(holder->window, nullptr);
    EXPECT_FALSE(reported.value);
    delete probe;
}

TEST_F(PanelVisibility, AReportOfAProbeThatIsGoneWritesNothing) {
    QWidget window;
    window.show();
    QApplication::processEvents();
    {
        // The probe is destroyed before the queue runs, so a report it left there must notice that
        // and leave the binding alone.
        WindowVisibility probe(reported.binding(), holder, rig.loop, &window);
    }
    rig.loop.runUntilIdle();
    EXPECT_EQ(reported.writes, 0);
}

TEST(PanelContext, CountsAsOpenUntilToldAndFollowsReduceMotion) {
    PanelRig rig;
    PanelContext context(rig.services());
    EXPECT_TRUE(context.panelIsOpen());
    EXPECT_EQ(context.panelFrozenTime(), std::nullopt);
    int heard = 0;
    context.changes().subscribe([&](const PanelContext::Values&) { ++heard; });
    EXPECT_TRUE(context.moves());
    ReduceMotion::set(true);
    EXPECT_TRUE(context.reduceMotion());
    EXPECT_FALSE(context.moves());
    // Reduced motion is turned off again so that the frozen time alone explains the next false
    // from moves().
    ReduceMotion::set(false);
    context.setPanelFrozenTime(12.5);
    EXPECT_FALSE(context.moves());
    context.setPanelFrozenTime(12.5); // no change, nothing heard
    context.setPanelIsOpen(false);
    // The four are reduced motion on, reduced motion off, the frozen time and the closing.
    // Subscribing and the repeated 12.5 add none.
    EXPECT_EQ(heard, 4);
}

TEST(PanelClock, TicksOnceASecondWhileOpenAndSchedulesNothingWhileClosed) {
    PanelRig rig;
    PanelContext context(rig.services());
    // Declared before the clock, whose callback holds a reference to it, so that it is destroyed
    // after the clock.
    std::vector<Date> dates;
    PanelClock clock(context, [&](Date now) { dates.push_back(now); });
    const Date start = rig.clocks.wallNow();
    ASSERT_EQ(dates, std::vector<Date>{start}) << "the first date comes at once";

    rig.loop.advance(3.5); // a context nobody set counts as open
    // In 3.5 s the ticks at 1, 2 and 3 s follow the immediate date, which makes four.
    EXPECT_EQ(dates, (std::vector<Date>{start, start + 1, start + 2, start + 3}));

    context.setPanelIsOpen(false);
    EXPECT_EQ(rig.loop.pendingCount(), 0U);
    EXPECT_FALSE(clock.isTicking());
    rig.loop.advance(10);
    EXPECT_EQ(dates.size(), 4U);

    context.setPanelIsOpen(true);
    rig.loop.runUntilIdle();
    EXPECT_EQ(dates.back(), start + 13.5) << "opening gives the date on the next turn";
    rig.loop.advance(1);
    // Ticks are counted from the reopening at 13.5 s and not from the old whole seconds, so the
    // next comes at 14.5 s.
    EXPECT_EQ(dates.back(), start + 14.5);
    EXPECT_EQ(dates.size(), 6U);
}

} // namespace
} // namespace velkaro
