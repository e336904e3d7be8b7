#include "App/SmokeMeter.hpp"

#include "Detection/Lab/SmokeHealth.hpp"
#include "Spawn.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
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

// A meter on a clock and sources of processor time that move only when told to: the
// process's own, and that of one thread of a child process.
struct MeterFixture {
    FakeClocks clocks{1'760'000'000.0, /*awake=*/1000.0};
    double cpu = 10.0;     // processor seconds used before the run started
    double childCpu = 3.0; // and by the child
    SmokeMeter meter{clocks, [this] { return cpu; }, [this] {
                         return std::vector<ThreadFigures>{{.id = "2/2", .name = "child", .inChild = true,
                                                            .running = childCpu, .blocks = 1}};
                     }};

    // Time passes with the process using `share` of one core, and its child `child`.
    void pass(double seconds, double share = 0, double child = 0) {
        clocks.advance(seconds);
        cpu += seconds * share;
        childCpu += seconds * child;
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
    f.pass(1.0, 0.1, /*child=*/0.9); // a child process that spins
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
    EXPECT_EQ(m.treeCpuBySecond, (std::vector<double>{25.0, 43.8, 0.0, 100.0, 50.0}));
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

TEST(ThreadFigures, ParseTheKernelsFigures) {
    using Times = ThreadFigures::Times;
    const struct {
        const char* text;
        std::optional<Times> times;
    } schedstats[] = {{"1500000000 250000000 42\n", Times{1.5, 0.25}}, {"0 0 0", Times{}}, {"1500000000\n", std::nullopt},
                      {"", std::nullopt}, {"x 1 2", std::nullopt}};
    for (const auto& c : schedstats) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ThreadFigures::parseSchedstat(c.text), c.times);
    }
    const struct {
        const char* text;
        std::optional<std::uint64_t> blocks;
    } statuses[] = {
        {"Name:\tVelkaro\nvoluntary_ctxt_switches:\t412\nnonvoluntary_ctxt_switches:\t7\n", 412},
        {"nonvoluntary_ctxt_switches:\t7\nvoluntary_ctxt_switches:\t3", 3},
        {"nonvoluntary_ctxt_switches:\t7\n", std::nullopt},
        {"voluntary_ctxt_switches:\tmany\n", std::nullopt},
    };
    for (const auto& c : statuses) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ThreadFigures::parseBlocks(c.text), c.blocks);
    }
}

TEST(ThreadWatch, MeasuresHowLongEachThreadStaysRunnableWithoutBlockingAndTheChildrensTime) {
    // One reading a second; each thread's running and waiting time and its blocks.
    const auto thread = [](const char* id, double running, double waiting, std::uint64_t blocks, bool inChild = false,
                           bool isMain = false) {
        return ThreadFigures{.id = id, .name = id, .inChild = inChild, .isMain = isMain, .running = running,
                             .waiting = waiting, .blocks = blocks};
    };
    struct Case {
        const char* name;
        std::vector<std::vector<ThreadFigures>> readings;
        SmokeMeasurements::Unblocked longest;
        double childSeconds; // over the readings after the first
    };
    const std::vector<Case> cases = {
        {"a thread that blocks every second never has a stretch",
         {{thread("w", 0.1, 0, 5)}, {thread("w", 0.3, 0.1, 9)}, {thread("w", 0.5, 0.2, 12)}},
         {},
         0},
        {"one that spins, given a third of a processor by a busy machine, is runnable all the time",
         {{thread("s", 1, 2, 4)}, {thread("s", 1.33, 2.67, 4)}, {thread("s", 1.67, 3.33, 4)}, {thread("s", 2, 4, 4)}},
         {3.0, "s", false},
         0},
        {"a stretch counts from the reading after the last block",
         {{thread("s", 0, 0, 4)}, {thread("s", 0.5, 0, 5)}, {thread("s", 1.5, 0, 5)}, {thread("s", 1.5, 0, 6)}},
         {1.0, "s", false},
         0},
        {"a new thread that never blocked counts from its start",
         {{}, {thread("s", 0.5, 0.25, 0)}},
         {0.75, "s", false},
         0},
        {"the main thread is the watchdog's to judge",
         {{thread("m", 0, 0, 4, false, true)}, {thread("m", 1, 0, 4, false, true)}},
         {},
         0},
        {"a child process's thread, and the processor time of children",
         {{thread("c", 2, 0, 1, true)}, {thread("c", 2.5, 0.5, 1, true)}, {thread("c", 3, 1, 1, true)}},
         {2.0, "c", true},
         1.0},
        {"a child's number given again to a new thread counts from its start",
         {{thread("c", 2, 0, 9, true)}, {thread("c", 0.25, 0, 2, true)}},
         {},
         0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadWatch watch;
        double child = 0;
        for (std::size_t i = 0; i < c.readings.size(); ++i) {
            const double used = watch.observe(c.readings[i]);
            if (i > 0) child += used;
        }
        EXPECT_NEAR(watch.longestUnblocked().seconds, c.longest.seconds, 1e-9);
        EXPECT_EQ(watch.longestUnblocked().thread, c.longest.thread);
        EXPECT_EQ(watch.longestUnblocked().inChild, c.longest.inChild);
        EXPECT_NEAR(child, c.childSeconds, 1e-9);
    }
}

// This process's threads and a child process's, read from the kernel. A spinner that shares
// one processor with a rival waits for it half of the time, yet is runnable all the time and
// never blocks; a thread asleep blocks; a child process is found through its parent.
TEST(ThreadWatch, SeesAThreadThatNeverBlocksHoweverLittleOfAProcessorItGets) {
    const auto span = [](const std::function<void()>& meanwhile) {
        const double began = SystemClocks::shared().awakeNow();
        meanwhile();
        return SystemClocks::shared().awakeNow() - began;
    };
    const auto ours = [] {
        std::vector<ThreadFigures> threads = threadsOfThisProcess();
        std::erase_if(threads, [](const ThreadFigures& t) { return t.inChild; });
        return threads;
    };

    std::atomic<bool> spinning = true;
    std::atomic<int> onTheProcessor = 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    const auto spin = [&](const char* name) {
        (void)::pthread_setname_np(::pthread_self(), name);
        (void)::sched_setaffinity(0, sizeof one, &one); // a move to another processor blocks
        ++onTheProcessor;
        while (spinning.load(std::memory_order_relaxed)) {}
    };
    std::thread spinner(spin, "spinner");
    std::thread rival(spin, "rival");
    std::thread sleeper([&] {
        (void)::pthread_setname_np(::pthread_self(), "sleeper");
        while (spinning.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    while (onTheProcessor < 2) std::this_thread::yield();
    ThreadWatch watch;
    (void)watch.observe(ours());
    const double spun = span([] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
    (void)watch.observe(ours());
    const auto figures = ours();
    spinning = false;
    spinner.join();
    rival.join();
    sleeper.join();
    // Both spinners stayed runnable for the whole span, the thread that started them aside.
    EXPECT_GE(watch.longestUnblocked().seconds, 0.9 * spun);
    EXPECT_TRUE(watch.longestUnblocked().thread == "spinner" || watch.longestUnblocked().thread == "rival")
        << watch.longestUnblocked().thread;
    EXPECT_FALSE(watch.longestUnblocked().inChild);
    const auto named = [&](std::string_view name) {
        return std::count_if(figures.begin(), figures.end(), [&](const ThreadFigures& t) { return t.name == name; });
    };
    EXPECT_EQ(named("sleeper"), 1);
    EXPECT_EQ(std::count_if(figures.begin(), figures.end(), [](const ThreadFigures& t) { return t.isMain; }), 1);

    testing::Spawned child("/bin/sh", {"sh", "-c", "while :; do :; done"}, {});
    ASSERT_TRUE(child.started());
    ThreadWatch children;
    const auto theirs = [] {
        std::vector<ThreadFigures> threads = threadsOfThisProcess();
        std::erase_if(threads, [](const ThreadFigures& t) { return !t.inChild; });
        return threads;
    };
    const auto first = theirs();
    (void)children.observe(first);
    double used = 0;
    (void)span([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        used = children.observe(theirs());
    });
    child.signal(SIGKILL);
    (void)child.wait(60);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].name, "sh");
    EXPECT_EQ(first[0].id, std::to_string(child.pid()) + "/" + std::to_string(child.pid()));
    EXPECT_GT(used, 0.0);
    EXPECT_TRUE(children.longestUnblocked().inChild);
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
                            },
                        .mainWaiting = [] { return std::optional(0.0); }}); // blocked: it never waits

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

// A main thread that gives no sign for more than 3 s hangs when it was blocked or running
// meanwhile; one that spent most of the gap waiting for a processor is starved by a busy
// machine, and the watchdog waits on, up to 60 s without a sign.
TEST(SmokeWatchdog, TellsAStarvedMainThreadFromAHungOne) {
    struct Case {
        const char* name;
        std::function<double(double t)> waitingShare; // of the main thread at t s after the start
        bool readable;
        double cutAt; // s after the start; ticks stop at 2.5 s
    };
    const Case cases[] = {
        {"blocked", [](double) { return 0.0; }, true, 5.5},
        {"running without coming back to its loop", [](double) { return 0.1; }, true, 5.5},
        {"starved, waiting 90% of the time: cut only after 60 s", [](double) { return 0.9; }, true, 62.5},
        {"starved for 4 s, then blocked: cut once it waited no more than half of the gap",
         [](double t) { return t < 6.475 ? 1.0 : 0.0; }, true, 10.5},
        {"no figures of its waiting", [](double) { return 0.9; }, false, 5.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeterFixture f;
        f.meter.start();
        double waiting = 0;
        int polls = 0;
        std::optional<double> cutAt;
        SmokeWatchdog::run({.meter = f.meter,
                            .sleep =
                                [&](double seconds) {
                                    ASSERT_LT(++polls, 2000) << "the run was never cut";
                                    const double t = f.clocks.awakeNow() - 1000.0;
                                    waiting += seconds * c.waitingShare(t);
                                    f.pass(seconds, 0.01);
                                    if (polls % 2 == 0 && polls <= 50) f.meter.tick();
                                },
                            .cut = [&](const std::string&) { cutAt = f.clocks.awakeNow() - 1000.0; },
                            .mainWaiting = [&]() -> std::optional<double> {
                                if (!c.readable) return std::nullopt;
                                return waiting;
                            }});
        ASSERT_TRUE(cutAt);
        EXPECT_NEAR(*cutAt, c.cutAt, 0.06);
    }
}

} // namespace
} // namespace velkaro
