/*
 * Drives a DisplayController by hand through fakes and checks what it does to display sleep, the
 * brightness, the lid fade and the log. ControllerRig gives the fakes to the controller and keeps
 * plain pointers to them, so a test can set their inputs, call the handlers the controller left in
 * them and read their counters. Time passes when a test advances the fake clocks, and work queued
 * by a handler runs when the test runs the loop. The usual order is therefore: advance the clock,
 * call a handler or update, run the loop, then check.
 */
#include "Power/DisplayController.hpp"

#include "Platform/Clocks.hpp"
#include "Platform/Log.hpp"
#include "Platform/ManualLoop.hpp"
#include "Power/DisplayFakes.hpp"
#include "Power/FakeBrightness.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using Phase = LidDimMemory::Phase;

using testing::FakeReader;
using testing::FakeSleeper;

class FakeWatcher final : public DisplayWatching {
  public:
    void start(Handler onChange) override {
        // Runs before the handler is stored, so a test sees the state at the moment watching
        // begins, when no event can have arrived yet.
        if (onStart) onStart();
        handler = std::move(onChange);
    }
    void stop() override { handler = nullptr; }
    std::function<void()> onStart;
    Handler handler;
};

class FakeLid final : public LidAngleReading {
  public:
    [[nodiscard]] bool available() const override { return present; }
    // Gives an angle only between start and stop: a reading taken before the sensor is started is
    // empty, whatever current holds.
    [[nodiscard]] std::optional<double> angle() override { return started ? current : std::nullopt; }
    void start(Handler onPush) override {
        // A second start while running keeps the first handler.
        if (started) return;
        started = true;
        handler = std::move(onPush);
    }
    void stop() override {
        started = false;
        handler = nullptr;
    }
    bool present = true;
    bool started = false;
    std::optional<double> current{};
    Handler handler;
};

// Does not fire by itself. A test calls handler for a tick, so the interval asked for is recorded
// but has no effect on when ticks come.
class FakeTicker final : public LidTicking {
  public:
    void tick(std::optional<double> seconds, Handler h) override {
        intervals.push_back(seconds);
        handler = std::move(h);
    }
    std::vector<std::optional<double>> intervals;
    Handler handler;
};

// A controller over fakes on a manual loop; the display is one fake brightness method.
struct ControllerRig {
    FakeClocks clocks;
    ManualLoop loop{clocks};
    testing::BrightnessRig brightness{{"A"}, 0.8f};
    testing::TempDir temp;
    // These point into parts the controller owns, so they dangle once the controller is destroyed.
    FakeReader* reader;
    FakeSleeper* sleeper;
    FakeWatcher* watcher;
    FakeLid* lid;
    FakeTicker* ticker;
    // Declared after the clocks, the loop, the defaults and the temporary directory it is built
    // over, so it is destroyed before them.
    std::shared_ptr<DisplayController> controller;
    mutable ScopedLogCapture capture;

    ControllerRig() {
        auto readerPart = std::make_unique<FakeReader>();
        auto sleeperPart = std::make_unique<FakeSleeper>();
        auto watcherPart = std::make_unique<FakeWatcher>();
        auto lidPart = std::make_unique<FakeLid>();
        auto tickerPart = std::make_unique<FakeTicker>();
        // The addresses are taken before the parts are moved into the controller; afterwards the
        // local pointers are null.
        reader = readerPart.get();
        sleeper = sleeperPart.get();
        watcher = watcherPart.get();
        lid = lidPart.get();
        ticker = tickerPart.get();
        // The dimmer moves out of the brightness rig too, but the rig stays behind as the display
        // level and the defaults that the dimmer works on.
        controller = DisplayController::make(
            {.reader = std::move(readerPart),
             .sleeper = std::move(sleeperPart),
             .dimmer = std::move(brightness.dimmer),
             .watcher = std::move(watcherPart),
             .lid = std::move(lidPart),
             .ticker = std::move(tickerPart),
             .trace = std::make_unique<DisplayTraceRecorder>(brightness.defaults, temp / "support")},
            loop, [this] { return clocks.wallNow(); });
    }

    float display() const { return brightness.display; }
    // A saved level exists from the moment the display is dimmed until it is put back, so its
    // presence stands for "dimmed".
    bool saved() const { return brightness.defaults.real(BuiltinDimmer::savedKey).has_value(); }
    void update(bool lidClosed, bool holding = true, bool enabled = true, bool fade = true) {
        controller->update(lidClosed, holding, enabled, fade, clocks.wallNow());
        checkDimmed();
    }
    // Lets time pass with the sensor pushing `angle` every 1/120 s.
    void push(double angle, double seconds) {
        lid->current = angle;
        // Rounding gives a whole number of steps even if the product lands just beside one: 0.1 s
        // is 12 pushes, 0.3 s is 36.
        for (int n = 0; n < std::lround(seconds * 120); ++n) {
            clocks.advance(1.0 / 120);
            ASSERT_TRUE(lid->handler);
            lid->handler(angle);
            // The push may leave its work queued on the loop, so the loop runs before the state is
            // compared.
            loop.runUntilIdle();
            checkDimmed();
        }
    }
    // The rule checked after each update and push: the controller's memory says dimmed exactly
    // when a level to put back is stored. If the two drifted apart, a dark display could be
    // forgotten or a restore tried with nothing saved.
    void checkDimmed() const { EXPECT_EQ(controller->memory().dimmed, saved()); }
    std::vector<std::string> log() const { return capture.sink().messages("Display"); }
    bool logged(const std::string& line) const {
        auto lines = log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // A fade under way: held awake, the lid at 30 degrees, the brightness following it.
    void startFade() {
        // The angle is set before the update so that the controller finds one when it arms. The
        // lid then stands at 60 for 12 pushes and at 30 for 36, which brings the display below its
        // starting 0.8.
        lid->current = 30;
        update(false);
        push(60, 0.1);
        push(30, 0.3);
        ASSERT_EQ(controller->fade().phase, Phase::fading);
        ASSERT_LT(display(), 0.8f);
    }
};

TEST(DisplayController, StartPutsBackWhatAnEarlierRunLeftDarkBeforeWatching) {
    ControllerRig rig;
    rig.brightness.defaults.setReal(BuiltinDimmer::savedKey, 0.6);
    rig.brightness.display = 0.0f;
    std::optional<float> displayWhenWatched;
    // Takes the level at the moment the watcher starts. Reading 0.6 here, not 0, proves that the
    // restore came first; a check after start could not tell the order.
    rig.watcher->onStart = [&] { displayWhenWatched = rig.display(); };

    rig.controller->start({});
    EXPECT_EQ(displayWhenWatched, 0.6f);
    EXPECT_FALSE(rig.saved());
    EXPECT_EQ(rig.log().front(), "putting back the brightness an earlier run left dark");
    rig.checkDimmed();
}

TEST(DisplayController, WatcherEventsUpdateAndReachTheApplicationEvenAfterTheController) {
    ControllerRig rig;
    rig.lid->present = false;
    int changes = 0;
    rig.controller->start([&] { ++changes; });
    // Leaves holding and enabled set in the controller, because the watcher event below brings
    // nothing but the lid state.
    rig.update(false);

    rig.watcher->handler(true);
    rig.loop.runUntilIdle();
    EXPECT_TRUE(rig.controller->wanted().lidClosed);
    EXPECT_EQ(rig.sleeper->sleeps, 1);
    EXPECT_EQ(changes, 1);

    // Copied because destroying the controller also destroys the watcher and the handler stored in
    // it. The copy must still report the change to the application without touching the dead
    // controller.
    auto handler = rig.watcher->handler;
    rig.controller.reset();
    handler(std::nullopt);
    rig.loop.runUntilIdle();
    EXPECT_EQ(changes, 2);
}

TEST(DisplayController, ClosedLidSleepsThenDimsAndTheOpenLidUndoesBoth) {
    ControllerRig rig;
    rig.lid->present = false;
    rig.update(true);
    EXPECT_EQ(rig.sleeper->sleeps, 1);
    EXPECT_TRUE(rig.controller->slept());

    // The fake reader goes on reporting the display as awake, as if the first request had not
    // held. After 5 s the rules ask again and also dim.
    rig.clocks.advance(5);
    rig.update(true);
    EXPECT_EQ(rig.sleeper->sleeps, 2);
    EXPECT_EQ(rig.display(), 0.0f);
    EXPECT_TRUE(rig.controller->memory().dimmed);

    rig.update(false);
    EXPECT_EQ(rig.sleeper->wakes, 1);
    EXPECT_FALSE(rig.controller->slept());
    EXPECT_EQ(rig.display(), 0.8f);
    // Comparing the whole log fixes the order as well as the content: the sleep request comes
    // before the dim, and no further line may appear.
    EXPECT_EQ(rig.log(), (std::vector<std::string>{
                             "sleepDisplays: the lid is closed and the built-in display is on",
                             "sleepDisplays: the built-in display is still on under the closed lid",
                             "dimBuiltin: display sleep did not hold under the closed lid",
                             "the built-in display was dimmed with A",
                             "restoreBuiltin: the lid is open",
                             "the brightness of the built-in display was put back with A",
                         }));

    // With the lid open and nothing to undo, the rules are not consulted.
    const int reads = rig.reader->reads;
    rig.update(false);
    EXPECT_EQ(rig.reader->reads, reads);
}

TEST(DisplayController, StopPutsTheBrightnessBackAndDisplaySleepGivesBackItsSetting) {
    ControllerRig rig;
    rig.lid->present = false;
    rig.update(true);
    rig.clocks.advance(5);
    rig.update(true);
    ASSERT_EQ(rig.display(), 0.0f);
    rig.controller->stop();
    EXPECT_EQ(rig.display(), 0.8f);
    EXPECT_EQ(rig.sleeper->stops, 1);
    rig.checkDimmed();
}

TEST(DisplayController, FailuresAreCountedAndLogged) {
    ControllerRig rig;
    rig.lid->present = false;
    rig.sleeper->accepts = false;
    rig.brightness.method(0).writable = false;
    // With an external display the rules choose a dim and no sleep request, so the first update
    // meets just the unwritable brightness method. Without it, the second update meets the sleeper
    // that refuses.
    rig.reader->inputs.external = true;
    rig.update(true);
    EXPECT_EQ(rig.controller->memory().dimFailures, 1);
    rig.reader->inputs.external = false;
    rig.update(true);
    EXPECT_FALSE(rig.controller->slept());
    EXPECT_TRUE(rig.logged("the request for display sleep failed"));
}

TEST(DisplayController, TheOpeningLidWakesTheDisplaysOnce) {
    struct Case {
        const char* name;
        bool sensor;
        std::optional<double> angle;
        int wakes;
    };
    const Case cases[] = {
        {"no fade: the controller wakes them", false, std::nullopt, 1},
        {"armed, no angle: nothing wakes them", true, std::nullopt, 0},
        {"armed, lid open: only the fade wakes them", true, 60, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        rig.lid->present = c.sensor;
        rig.lid->current = c.angle;
        rig.update(true, true, true, false); // display sleep without a fade
        ASSERT_TRUE(rig.controller->slept());
        // The fade is on again here, so with a sensor this update arms it and leaves waking to the
        // fade. The count of 1 in the last case shows that the controller and the fade do not both
        // wake the displays.
        rig.update(false);
        EXPECT_EQ(rig.controller->armed(), c.sensor);
        EXPECT_EQ(rig.sleeper->wakes, c.wakes);
    }
}

TEST(DisplayController, WhileAsleepUpdateOnlyPutsTheBrightnessBack) {
    ControllerRig rig;
    rig.controller->willSleep();
    // Stored after willSleep, so the restore seen below must come from update. The level 0.9
    // differs from the rig's starting 0.8, which shows that the saved value was used.
    rig.brightness.defaults.setReal(BuiltinDimmer::savedKey, 0.9);
    rig.update(true);
    EXPECT_FALSE(rig.controller->armed());
    EXPECT_EQ(rig.sleeper->sleeps, 0);
    // No read means the rules were not consulted at all, rather than consulted and found to want
    // nothing.
    EXPECT_EQ(rig.reader->reads, 0);
    EXPECT_EQ(rig.display(), 0.9f);

    rig.controller->screensWoke();
    rig.update(true);
    EXPECT_TRUE(rig.controller->armed());
}

TEST(DisplayController, ARestoreChosenByTheRulesWaitsForTheFade) {
    ControllerRig rig;
    rig.startFade();
    ASSERT_TRUE(rig.saved());
    rig.update(false); // the rules see a dimmed display under an open lid
    EXPECT_TRUE(rig.saved());
    EXPECT_LT(rig.display(), 0.8f);
    // The level alone could hide a restore that the fade dimmed again at once, so the log is
    // searched too.
    for (const auto& line : rig.log())
        EXPECT_FALSE(line.starts_with("restoreBuiltin")) << line;
}

TEST(DisplayController, WillSleepDuringAFadeStopsItAndPutsTheBrightnessBack) {
    ControllerRig rig;
    // Set before the fade starts so that the fade is traced; the single file expected at the end
    // depends on it.
    rig.brightness.defaults.setBool("Display.debugTrace", true);
    rig.startFade();
    rig.controller->willSleep();
    EXPECT_FALSE(rig.controller->armed());
    // An empty interval as the last request means that the timer was stopped.
    EXPECT_EQ(rig.ticker->intervals.back(), std::nullopt);
    EXPECT_FALSE(rig.lid->started);
    EXPECT_EQ(rig.controller->fade(), LidDimMemory{});
    EXPECT_EQ(rig.controller->memory(), DisplayMemory{});
    EXPECT_EQ(rig.display(), 0.8f);
    EXPECT_TRUE(rig.logged("the computer goes to sleep: the brightness is put back"));
    // Checked first because opening a directory iterator on a missing path throws.
    ASSERT_TRUE(std::filesystem::exists(rig.temp / "support"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rig.temp / "support"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(DisplayController, TheSettingSwitchedOffEndsTheFadeInOneUpdate) {
    ControllerRig rig;
    rig.startFade();
    // Switching the fade off puts the brightness back within this one call, without a further
    // push. A hold that ends is treated differently: the fade then runs on until it is at rest.
    rig.update(false, true, true, false);
    EXPECT_FALSE(rig.controller->armed());
    EXPECT_EQ(rig.controller->fade().phase, Phase::idle);
    EXPECT_EQ(rig.display(), 0.8f);
    EXPECT_TRUE(rig.logged("the fade ends and the brightness is back: the setting is off"));
}

TEST(DisplayController, AFadeNoLongerWantedRunsUntilItIsBackAtRest) {
    ControllerRig rig;
    rig.startFade();
    rig.update(false, false); // the hold ends
    EXPECT_TRUE(rig.controller->armed());
    // Opening the lid to 50 lets the fade bring the level back to 0.8 by itself. The controller
    // stays armed until the next update finds it at rest.
    rig.push(50, 0.1);
    EXPECT_EQ(rig.display(), 0.8f);
    rig.update(false, false);
    EXPECT_FALSE(rig.controller->armed());
    EXPECT_FALSE(rig.lid->started);
}

TEST(DisplayController, StepsReadTheExternalDisplayAtMostTwiceASecond) {
    ControllerRig rig;
    rig.startFade();
    struct Step {
        double after;
        int reads;
    };
    // Makes any answer cached during startFade older than 0.5 s, so the first step below has to
    // read.
    rig.clocks.advance(1);
    // Counted from the first read, the steps fall at 0, 0.2, 0.4, 0.6 and 0.7 s. Those at 0.2 and
    // 0.4 reuse the answer, 0.6 is past the 0.5 s limit and reads again, and 0.7 is just 0.1 s
    // after that read.
    const Step steps[] = {{0, 1}, {0.2, 0}, {0.2, 0}, {0.2, 1}, {0.1, 0}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.after);
        rig.clocks.advance(s.after);
        const int before = rig.reader->reads;
        rig.lid->handler(30);
        rig.loop.runUntilIdle();
        EXPECT_EQ(rig.reader->reads - before, s.reads);
    }
    // An update drops the cached answer: its step reads afresh (and the rules read once
    // more); the next step within 0.5 s uses the fresh answer.
    const int before = rig.reader->reads;
    rig.update(false);
    EXPECT_EQ(rig.reader->reads - before, 2);
    rig.lid->handler(30);
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.reader->reads - before, 2);
}

TEST(DisplayController, TheTimerChangesOnlyWithTheRate) {
    ControllerRig rig;
    rig.startFade();
    EXPECT_EQ(rig.ticker->intervals, (std::vector<std::optional<double>>{1.0 / 120}))
        << "set once for many steps";

    // The lid stops: fast until the angle has been still for 2 s, then slow; the timer's
    // own ticks keep stepping the fade.
    for (int n = 0; n < 3 * 120; ++n) {
        rig.clocks.advance(1.0 / 120);
        rig.ticker->handler();
        rig.loop.runUntilIdle();
    }
    // The loop ran for 3 s, so about a second of ticks came after the change to slow. A single 0.5
    // entry shows that the slow rate is also set once and not again at each tick.
    EXPECT_EQ(rig.ticker->intervals, (std::vector<std::optional<double>>{1.0 / 120, 0.5}));
    EXPECT_EQ(rig.controller->poll(), LidPoll::slow);
}

} // namespace
} // namespace velkaro
