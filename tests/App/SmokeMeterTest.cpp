#include "App/SmokeMeter.hpp"

#include "Detection/Lab/SmokeHealth.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velkaro {
namespace {

// A meter on a clock and sources of processor and runnable time that move only when told to.
struct MeterFixture {
    FakeClocks clocks{1'760'000'000.0, /*awake=*/1000.0};
    double cpu = 10.0;      // processor seconds used before the run started
    double runnable = 12.0; // and runnable
    SmokeMeter meter{clocks, [this] { return cpu; }, [this] { return runnable; }};

    // Time passes with the process using `share` of one core, and its threads waiting for
    // a processor `waiting` of one core's time besides.
    void pass(double seconds, double share = 0, double waiting = 0) {
        clocks.advance(seconds);
        cpu += seconds * share;
        runnable += seconds * (share + waiting);
    }
};

TEST(SmokeMeter, StallsCountFromTheSecondSecondAndTheGapStillOpenAtTheEnd) {
    struct Case {
        const char* name;
        std::vector<double> tickAfter; // each tick comes this long after the one before
        double openGap;                // time after the last tick, when the measurements are taken
        int longestStallMs;
    };
    const Case cases[] = {
        {"a stall that starts in the first second is not counted", {0.875, 2.0, 0.25}, 0, 250},
        {"one that starts at 1.0 s is", {1.0, 0.5, 0.125}, 0, 500},
        {"the open gap counts once the run is 1.0 s old", {0.25, 0.125}, 1.5, 1500},
        {"but not before", {0.25}, 0.5, 0},
        {"no tick at all in a long run", {}, 3.5, 3500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeterFixture f;
        f.meter.start();
        for (double gap : c.tickAfter) {
            f.pass(gap);
            f.meter.tick();
        }
        f.pass(c.openGap);
        const SmokeMeasurements m = f.meter.measurements();
        EXPECT_EQ(m.longestStallMs, c.longestStallMs);
        EXPECT_EQ(m.ticks, static_cast<int>(c.tickAfter.size()));
    }
}

TEST(SmokeMeter, SecondsCarryTheirProcessorShareStepsAndThePanel) {
    MeterFixture f;
    f.meter.start();
    f.pass(0.5, 0.25);
    f.meter.closeSecondIfDue(); // not yet due
    f.pass(0.5, 0.25);
    f.meter.closeSecondIfDue();
    f.pass(0.25, 0.25);
    f.meter.markStep(); // in second 1
    f.meter.markStep();
    f.pass(0.75, 0.5);
    f.meter.closeSecondIfDue();
    f.pass(0.5);
    f.meter.panelOpened(); // open during second 2: counted from second 3
    f.meter.markStep();
    f.pass(0.5);
    f.meter.closeSecondIfDue();
    f.pass(1.0, 0.1, /*waiting=*/0.9); // a busy machine's share of a thread that never sleeps
    f.meter.closeSecondIfDue();
    f.pass(0.25, 0.5);
    f.meter.countClick();
    f.meter.countPublish();
    f.meter.countPublish();
    f.meter.countScene();

    SmokeMeasurements early = f.meter.measurements(); // a last quarter second stays open
    EXPECT_EQ(early.cpuBySecond, (std::vector<double>{25.0, 43.8, 0.0, 10.0}));
    EXPECT_EQ(early.panelSeconds, (std::vector<int>{3}));

    f.pass(0.25, 0.5);
    const SmokeMeasurements m = f.meter.measurements(); // half a second is closed
    EXPECT_EQ(m.seconds, 4.5);
    EXPECT_EQ(m.cpuBySecond, (std::vector<double>{25.0, 43.8, 0.0, 10.0, 50.0}));
    EXPECT_EQ(m.runnableBySecond, (std::vector<double>{25.0, 43.8, 0.0, 100.0, 50.0}));
    EXPECT_EQ(m.stepSeconds, (std::vector<int>{1, 2}));
    EXPECT_EQ(m.panelSeconds, (std::vector<int>{3, 4}));
    // The process's whole processor time over the run's length: 11.0375 s in 4.5 s.
    EXPECT_EQ(m.cpuPercent, 245.3);
    EXPECT_EQ(m.clicksIgnored, 1);
    EXPECT_EQ(m.publishes, 2);
    EXPECT_EQ(m.sceneEvaluations, 1);
    // What only the main thread knows stays at its start.
    EXPECT_EQ(m.samples, 0);
    EXPECT_FALSE(m.statusItem);
    EXPECT_EQ(m.panel, SmokeMeasurements::Step::notRun);
}

TEST(SmokeMeter, APanelOpenedInTheLastSecondHasNoSecondsYet) {
    MeterFixture f;
    f.meter.start();
    f.pass(1.0);
    f.meter.closeSecondIfDue();
    f.pass(0.25);
    f.meter.panelOpened();
    EXPECT_EQ(f.meter.measurements().panelSeconds, std::vector<int>{});
}

TEST(RunnableTime, ReadsRunningAndWaitingTimeAndFillsAWholeCoreForAThreadThatNeverSleeps) {
    const struct {
        const char* text;
        std::optional<double> seconds;
    } lines[] = {{"1500000000 250000000 42\n", 1.75}, {"0 0 0", 0.0}, {"1500000000\n", std::nullopt}, {"", std::nullopt},
                 {"x 1 2", std::nullopt}};
    for (const auto& c : lines) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RunnableTime::parse(c.text), c.seconds);
    }

    // This process's own threads, read from the kernel: however busy the machine, a thread
    // that never sleeps is runnable for the whole time it spins, and one asleep hardly at all.
    RunnableTime time;
    const auto runnableOver = [&](const std::function<void()>& meanwhile) {
        const double before = time.seconds();
        const double began = SystemClocks::shared().awakeNow();
        meanwhile();
        return std::pair{time.seconds() - before, SystemClocks::shared().awakeNow() - began};
    };
    const auto [asleep, asleepSpan] = runnableOver([] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
    EXPECT_LT(asleep, 0.5 * asleepSpan);

    std::atomic<bool> spinning = true;
    std::thread spinner([&] {
        while (spinning.load(std::memory_order_relaxed)) {}
    });
    const auto [spun, span] = runnableOver([] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
    spinning = false;
    spinner.join();
    EXPECT_GE(spun, 0.9 * span);
}

TEST(SmokeWatchdog, ClosesTheSecondsAndCutsTheRunAfterMoreThanThreeSecondsWithoutATick) {
    MeterFixture f;
    f.meter.start();
    int polls = 0;
    std::vector<std::string> lines;
    std::vector<double> cutAt;
    SmokeWatchdog::run({.meter = f.meter,
                        .sleep =
                            [&](double seconds) {
                                ASSERT_LT(++polls, 1000) << "the run was never cut";
                                f.pass(seconds, 0.1);
                                // The main thread ticks every 0.1 s for 2.5 s, then hangs.
                                if (polls % 2 == 0 && polls <= 50) f.meter.tick();
                            },
                        .cut =
                            [&](const std::string& line) {
                                lines.push_back(line);
                                cutAt.push_back(f.clocks.awakeNow() - 1000.0);
                            }});

    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GT(cutAt[0], 5.49); // the last tick came at 2.5 s
    EXPECT_LT(cutAt[0], 5.56);
    const auto line = json::parse(lines[0]);
    ASSERT_TRUE(line) << lines[0];
    const auto m = SmokeMeasurements::decode(*line);
    ASSERT_TRUE(m) << m.error();
    // Each closed second lasts 1.0 to 1.05 s; the last, partial one is closed at 0.5 s.
    EXPECT_GE(m->cpuBySecond.size(), 5u);
    EXPECT_LE(m->cpuBySecond.size(), 6u);
    for (double share : m->cpuBySecond)
        EXPECT_EQ(share, 10.0);
    EXPECT_EQ(m->ticks, 25);
    EXPECT_GT(m->longestStallMs, 3000);
    const auto failures = (*line)["failures"];
    ASSERT_GE(failures.size(), 2u);
    EXPECT_EQ(failures[0], SmokeWatchdog::hangMessage);
    EXPECT_EQ((*line)["healthy"], false);
    // Nothing of the main thread: no samples, no status item, the steps never ran.
    EXPECT_EQ(m->samples, 0);
    EXPECT_EQ(m->iconToggle, SmokeMeasurements::Step::notRun);
}

} // namespace
} // namespace velkaro
