#include "App/SmokeMeter.hpp"

#include "Detection/Lab/SmokeHealth.hpp"
#include "Platform/FileIO.hpp"
#include "Spawn.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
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
// process's own, that of a child process with one thread, and that of the children waited for.
struct MeterFixture {
    FakeClocks clocks{1'760'000'000.0, /*awake=*/1000.0};
    double cpu = 10.0;     // processor seconds used before the run started
    double childCpu = 3.0; // and by the child
    double reaped = 1.0;   // and by children that ended
    SmokeMeter meter{clocks, [this] { return cpu; },
                     [this] {
                         return TreeFigures{.threads = {{.id = "2/2", .name = "child", .inChild = true,
                                                         .running = childCpu, .blocks = 1}},
                                            .childSeconds = childCpu};
                     },
                     [this] { return reaped; }};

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
    f.pass(1.0, 0.1, /*child=*/0.6); // a child process that spins
    f.reaped += 0.3;                  // and short-lived ones that ended meanwhile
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

// Whether the thread `tid` of this process is asleep in a futex wait now (a lock that another
// thread holds, say), as the kernel says.
bool asleepInAFutexWait(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    const auto stat = readSmallFile(task + "/stat", 4096);
    const auto call = readSmallFile(task + "/syscall", 4096);
    if (!stat || !call) return false;
    const std::size_t close = stat->rfind(')'); // the name may hold blanks and parentheses
    return close != std::string::npos && stat->compare(close, 3, ") S") == 0 &&
           call->starts_with(std::to_string(SYS_futex) + " ");
}

// The watchdog and the main thread (at the end of the run) may close a second at once. A
// reading taken first is observed first: a child's thread that spins is seen to run on,
// never to start anew because a later reading was observed before an earlier one. The first
// closing holds its reading until the second closing has either ended (as it would, reading
// and observing on its own, were it not kept waiting) or sleeps on a lock, which in a closing
// that has begun can only be the wait for the first one's observation.
TEST(SmokeMeter, ReadingsTakenAtOnceAreObservedInTheOrderTheyWereTaken) {
    FakeClocks clocks{1'760'000'000.0, /*awake=*/1000.0};
    std::atomic<int> calls = 0;
    std::atomic<pid_t> secondThread = 0;
    std::atomic<bool> secondEnded = false;
    std::atomic<bool> secondWaited = false;
    const auto threads = [&] {
        const int call = ++calls;
        if (call == 2)
            secondWaited = testing::eventually([&] {
                const pid_t tid = secondThread;
                return secondEnded || (tid != 0 && asleepInAFutexWait(tid));
            }) && !secondEnded;
        return TreeFigures{.threads = {{.id = "2/2", .name = "child", .inChild = true,
                                        .running = static_cast<double>(call), .blocks = 1}}};
    };
    SmokeMeter meter(clocks, [] { return 0.0; }, threads, [] { return 0.0; });
    meter.start(); // the first reading
    clocks.advance(1.0);
    std::thread first([&] { meter.closeSecondIfDue(); }); // the second reading, held
    const bool held = testing::eventually([&] { return calls >= 2; });
    std::thread second([&] {
        secondThread = static_cast<pid_t>(::gettid());
        meter.closeSecondIfDue(); // the third
        secondEnded = true;
    });
    first.join();
    second.join();
    ASSERT_TRUE(held);
    clocks.advance(0.5);
    const SmokeMeasurements m = meter.measurements(); // the fourth
    EXPECT_EQ(calls, 4);
    EXPECT_TRUE(secondWaited) << "the second closing read on its own while the first one's reading was held";
    EXPECT_EQ(m.longestUnblocked.seconds, 3.0) << "from the first reading to the fourth";
}

TEST(ThreadFigures, ParseTheKernelsFigures) {
    const struct {
        const char* text;
        std::optional<double> running; // seconds on a processor, the first field
    } schedstats[] = {{"1500000000 250000000 42\n", 1.5}, {"0 0 0", 0.0}, {"1500000000\n", std::nullopt},
                      {"", std::nullopt}, {"x 1 2", std::nullopt}};
    for (const auto& c : schedstats) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ThreadFigures::parseSchedstat(c.text), c.running);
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

TEST(ThreadWatch, MeasuresTheProcessorTimeEachThreadRunsWithoutBlockingAndTheChildrensTime) {
    // One reading a second: each thread's processor time and its blocks, the live child
    // processes' processor time, and that of the children waited for.
    const auto thread = [](const char* id, double running, std::uint64_t blocks, bool inChild = false,
                           bool isMain = false) {
        return ThreadFigures{.id = id, .name = id, .inChild = inChild, .isMain = isMain, .running = running,
                             .blocks = blocks};
    };
    struct Reading {
        std::vector<ThreadFigures> threads;
        double children = 0; // the live children's, whole
        double reaped = 0;
    };
    struct Case {
        const char* name;
        std::vector<Reading> readings;
        SmokeMeasurements::Unblocked longest;
        double childSeconds; // over the readings after the first
    };
    const std::vector<Case> cases = {
        {"a thread that blocks every second never has a run",
         {{{thread("w", 0.1, 5)}}, {{thread("w", 0.3, 9)}}, {{thread("w", 0.5, 12)}}},
         {},
         0},
        {"one that spins, given a third of a processor by a busy machine, ran for what it was given",
         {{{thread("s", 1, 4)}}, {{thread("s", 1.33, 4)}}, {{thread("s", 1.67, 4)}}, {{thread("s", 2, 4)}}},
         {1.0, "s", false},
         0},
        {"a run counts from the reading after the last block",
         {{{thread("s", 0, 4)}}, {{thread("s", 0.5, 5)}}, {{thread("s", 1.5, 5)}}, {{thread("s", 1.5, 6)}}},
         {1.0, "s", false},
         0},
        {"a new thread that never blocked counts from its start", {{}, {{thread("s", 0.75, 0)}}}, {0.75, "s", false}, 0},
        {"the main thread is the watchdog's to judge",
         {{{thread("m", 0, 4, false, true)}}, {{thread("m", 1, 4, false, true)}}},
         {},
         0},
        {"a child process's thread, and the child's processor time",
         {{{thread("c", 2, 1, true)}, 2}, {{thread("c", 2.5, 1, true)}, 2.5}, {{thread("c", 3, 1, true)}, 3}},
         {1.0, "c", true},
         1.0},
        {"a child that ended and was waited for between two readings counts once",
         {{{thread("c", 2, 9, true)}, 2, 5}, {{}, 0, 7.5}},
         {},
         0.5},
        {"children that lived only between two readings count",
         {{{}, 0, 5}, {{}, 0, 5.4}, {{}, 0, 5.8}},
         {},
         0.8},
        {"a number given again to a new thread counts from its start",
         {{{thread("c", 2, 9, true)}, 2, 0}, {{thread("c", 0.25, 0, true)}, 0.25, 2.5}},
         {0.25, "c", true},
         0.75},
        {"a total that dips counts nothing until it is back above its most",
         {{{}, 3, 0}, {{}, 0, 2.9}, {{}, 0, 3.5}},
         {},
         0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadWatch watch;
        double child = 0;
        for (std::size_t i = 0; i < c.readings.size(); ++i) {
            const Reading& reading = c.readings[i];
            const double used =
                watch.observe(TreeFigures{.threads = reading.threads, .childSeconds = reading.children}, reading.reaped);
            if (i > 0) child += used;
        }
        EXPECT_NEAR(watch.longestUnblocked().seconds, c.longest.seconds, 1e-9);
        EXPECT_EQ(watch.longestUnblocked().thread, c.longest.thread);
        EXPECT_EQ(watch.longestUnblocked().inChild, c.longest.inChild);
        EXPECT_NEAR(child, c.childSeconds, 1e-9);
    }
}

// This process's threads and a child process's, read from the kernel. Two spinners share one
// processor, each having blocked once on it (a short sleep) before the first reading, so
// that their runs count from that reading: each runs for the processor time it gets and
// waits for the processor the rest of the time, and its run is the processor time it got,
// never the time it waited. The two together cannot have run longer than the time between
// the readings, whereas each of them waited or ran all of it. A thread asleep blocks; a child
// process is found through its parent. The second reading is taken once each spinner has run
// a tenth of a second of processor time since the first, however long a busy machine makes
// them wait for it.
TEST(ThreadWatch, MeasuresTheProcessorTimeOfAThreadThatNeverBlocksNotTheTimeItWaits) {
    const auto ours = [] {
        std::vector<ThreadFigures> threads = figuresOfThisProcess().threads;
        std::erase_if(threads, [](const ThreadFigures& t) { return t.inChild; });
        return threads;
    };
    const auto named = [](const std::vector<ThreadFigures>& threads, std::string_view name) {
        return std::find_if(threads.begin(), threads.end(), [&](const ThreadFigures& t) { return t.name == name; });
    };
    const auto spinners = std::array{"spinner", "rival"};

    std::atomic<bool> spinning = true;
    std::atomic<int> onTheProcessor = 0;
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    const auto spin = [&](const char* name) {
        (void)::pthread_setname_np(::pthread_self(), name);
        (void)::sched_setaffinity(0, sizeof one, &one);
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // blocks once, on that processor
        ++onTheProcessor;
        while (spinning.load(std::memory_order_relaxed)) {}
    };
    std::thread spinner(spin, spinners[0]);
    std::thread rival(spin, spinners[1]);
    std::thread sleeper([&] {
        (void)::pthread_setname_np(::pthread_self(), "sleeper");
        while (spinning.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    const bool placed = testing::eventually([&] { return onTheProcessor == 2; });
    ThreadWatch watch;
    const double began = SystemClocks::shared().awakeNow();
    const auto before = ours();
    (void)watch.observe(TreeFigures{.threads = before});
    EXPECT_TRUE(testing::eventually([&] {
        const auto now = ours();
        return std::ranges::all_of(spinners, [&](const char* name) {
            const auto atStart = named(before, name);
            const auto atEnd = named(now, name);
            return atStart != before.end() && atEnd != now.end() && atEnd->running - atStart->running >= 0.1;
        });
    }));
    const auto after = ours();
    const double spun = SystemClocks::shared().awakeNow() - began;
    (void)watch.observe(TreeFigures{.threads = after});
    spinning = false;
    spinner.join();
    rival.join();
    sleeper.join();
    ASSERT_TRUE(placed);
    const SmokeMeasurements::Unblocked& longest = watch.longestUnblocked();
    ASSERT_TRUE(longest.thread == spinners[0] || longest.thread == spinners[1]) << longest.thread;
    double together = 0; // the processor time of both spinners between the readings
    for (const char* name : spinners) {
        SCOPED_TRACE(name);
        const auto atFirst = named(before, name);
        const auto atLast = named(after, name);
        ASSERT_NE(atFirst, before.end());
        ASSERT_NE(atLast, after.end());
        ASSERT_GT(atFirst->blocks, 0u) << "it blocked before the first reading";
        EXPECT_EQ(atLast->blocks, atFirst->blocks) << "a spinner never blocks";
        together += atLast->running - atFirst->running;
        if (longest.thread == name) {
            EXPECT_NEAR(longest.seconds, atLast->running - atFirst->running, 1e-9);
        }
    }
    EXPECT_GT(longest.seconds, 0.0);
    // The kernel adds a running thread's processor time at its ticks, so a reading may leave
    // out a tick of it: 0.01 s at the least frequent ticks.
    EXPECT_LE(together, spun + 0.02) << "the time they waited for the processor is no run";
    EXPECT_FALSE(longest.inChild);
    EXPECT_NE(named(after, "sleeper"), after.end());
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const ThreadFigures& t) { return t.isMain; }), 1);

    // A child's shell spins once it has started, which may block (reading its files, say). A
    // stretch without a block starts at a reading of it, and starts anew at a later reading
    // that shows a block, with a watch that has seen nothing before it; it ends once the
    // shell has run a tenth of a second of processor time since its start.
    testing::Spawned child("/bin/sh", {"sh", "-c", "while :; do :; done"}, {});
    ASSERT_TRUE(child.started());
    const auto theirs = [] {
        TreeFigures tree = figuresOfThisProcess();
        std::erase_if(tree.threads, [](const ThreadFigures& t) { return !t.inChild; });
        return tree;
    };
    ThreadWatch children;
    TreeFigures start; // where the stretch starts
    TreeFigures last;  // and where it ends
    double used = 0;   // the child's processor seconds since its start
    const auto startAt = [&](TreeFigures reading) {
        children = ThreadWatch();
        (void)children.observe(reading);
        start = std::move(reading);
        used = 0;
    };
    startAt(theirs());
    EXPECT_TRUE(testing::eventually([&] {
        last = theirs();
        const bool sameStretch = last.threads.size() == 1 && start.threads.size() == 1 &&
                                 last.threads[0].id == start.threads[0].id &&
                                 last.threads[0].blocks == start.threads[0].blocks;
        if (!sameStretch) {
            startAt(last);
            return false;
        }
        used += children.observe(last);
        return last.threads[0].running - start.threads[0].running >= 0.1;
    }));
    child.signal(SIGKILL);
    (void)child.wait();
    ASSERT_EQ(start.threads.size(), 1u);
    ASSERT_EQ(last.threads.size(), 1u);
    EXPECT_EQ(start.threads[0].name, "sh");
    EXPECT_EQ(start.threads[0].id, std::to_string(child.pid()) + "/" + std::to_string(child.pid()));
    EXPECT_GT(used, 0.0);
    const SmokeMeasurements::Unblocked& ran = children.longestUnblocked();
    EXPECT_TRUE(ran.inChild);
    EXPECT_EQ(ran.thread, "sh");
    // From the stretch's start, or from the shell's own start where it had never blocked.
    const double from = start.threads[0].blocks == 0 ? 0.0 : start.threads[0].running;
    EXPECT_NEAR(ran.seconds, last.threads[0].running - from, 1e-9);
}

// A child process that lives through the readings counts whole: its threads that ended and
// the children it waited for, each of which lived only between two readings, as its own
// `stat` keeps them. Each piece spins for 0.1 s of processor time, measured by the kernel,
// so the sum holds however little of a processor a busy machine gives it.
TEST(ThreadWatch, CountsAChildWholeWithItsEndedThreadsAndTheChildrenItWaitedFor) {
    constexpr int pieces = 5;
    constexpr double piece = 0.1; // processor seconds
    const auto spinFor = [](clockid_t clock) {
        timespec now{};
        while (::clock_gettime(clock, &now) == 0 && static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 < piece) {}
    };
    for (const bool inThreads : {false, true}) {
        SCOPED_TRACE(inThreads ? "busy threads, one after another" : "busy children, one after another");
        int go[2];
        int done[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(done), 0);
        const double reapedBefore = reapedChildrenSeconds();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1) ::_exit(1);
            for (int i = 0; i < pieces; ++i) {
                if (inThreads) {
                    std::thread(spinFor, CLOCK_THREAD_CPUTIME_ID).join();
                    continue;
                }
                const pid_t grandchild = ::fork();
                if (grandchild == 0) {
                    spinFor(CLOCK_PROCESS_CPUTIME_ID);
                    ::_exit(0);
                }
                (void)::waitpid(grandchild, nullptr, 0);
            }
            (void)!::write(done[1], "x", 1);
            for (;;) ::pause();
        }
        const auto reap = [&] {
            ::kill(child, SIGKILL);
            (void)::waitpid(child, nullptr, 0);
            for (const int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
        };
        ThreadWatch watch;
        (void)watch.observe(figuresOfThisProcess(), reapedChildrenSeconds());
        (void)!::write(go[1], "x", 1);
        pollfd finished{.fd = done[0], .events = POLLIN, .revents = 0};
        const bool worked = ::poll(&finished, 1, testing::hangGuardMilliseconds) == 1;
        const double used = watch.observe(figuresOfThisProcess(), reapedChildrenSeconds());
        reap();
        ASSERT_TRUE(worked) << "the child did not finish its work";
        // All of the pieces, less a tick or two that the kernel rounds away; at most what the
        // child and its children used in all, as counted once they were waited for.
        EXPECT_GE(used, pieces * piece - 0.05);
        EXPECT_LE(used, reapedChildrenSeconds() - reapedBefore + 0.02);
    }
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
                        .mainThread = [] { return std::optional(SmokeWatchdog::MainThread{.runnable = false}); },
                        .runnableOther = [] { return std::optional<std::string>(); }});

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
    EXPECT_TRUE(failures[0].get<std::string>().starts_with("main thread gave no sign for 3.")) << failures[0];
    EXPECT_EQ((*line)["healthy"], false);
    // Nothing of the main thread: no samples, no status item, the steps never ran.
    EXPECT_EQ(m->samples, 0);
    EXPECT_EQ(m->iconToggle, SmokeMeasurements::Step::notRun);
}

// Once a main thread has given no sign for more than 3 s, the watchdog reads what the
// kernel says of it at each poll. Blocked at every poll for more than 3 s without waking
// once while no other thread of ours waits for a processor, it hangs, counted from the
// first poll that saw it blocked; running for 2 s of processor time without coming back
// to its loop, it hangs in a loop of its own, however little of a processor it got;
// otherwise it is starved by a busy machine, and the watchdog waits on, up to 60 s without
// a sign as it sees them pass (each of its polls counting for 0.2 s at most, however late
// it came), and then says what it saw.
TEST(SmokeWatchdog, TellsAStarvedMainThreadFromAHungOne) {
    struct Now {
        bool runnable;
        double share = 0;                          // of a processor
        bool wakes = false;                        // blocks anew in this poll
        const char* other = nullptr;               // a thread of ours that waits for a processor
        double poll = SmokeWatchdog::pollInterval; // the watchdog's own sleep, when a busy machine makes it late
        bool ticks = false;                        // ticks in this poll, past the first 2.5 s in which it always does
    };
    struct Case {
        const char* name;
        std::function<Now(double t)> main; // the main thread at t s after the start
        bool readable;
        double cutAt;     // s after the start
        const char* says; // in the hang message
    };
    const Case cases[] = {
        {"blocked", [](double) { return Now{false}; }, true, 5.55, "blocked for the last 3."},
        {"an endless loop on a processor of its own", [](double) { return Now{true, 1}; }, true, 5.5,
         "s of processor time without coming back to its loop"},
        {"an endless loop given a quarter of a processor", [](double) { return Now{true, 0.25}; }, true, 10.55,
         "ran for 2.0 s of processor time"},
        {"starved, given 1% of a processor: cut only after 60 s", [](double) { return Now{true, 0.01}; }, true, 62.5,
         "and was runnable, waiting for a processor, which gave it 0.6 s, the run was cut"},
        {"starved, and blocked now and then for less than 3 s",
         [](double t) { return Now{std::fmod(t, 2) < 1, 0.01}; }, true, 62.5, "waiting for a processor"},
        {"blocked for good beside a runnable thread of ours, which may hold what it waits for",
         [](double) { return Now{false, 0, false, "worker"}; }, true, 62.5,
         "and was blocked while thread \"worker\" of ours was runnable, the run was cut"},
        {"asleep in a loop of its own, waking once a second",
         [](double t) { return Now{false, 0.04, std::fmod(t, 1) < 0.05}; }, true, 62.5,
         "and was asleep, woke 60 times and ran for 0.1 s of processor time without coming back to its loop"},
        {"blocked again and again, waking between polls", [](double) { return Now{false, 0, true}; }, true, 62.5,
         "and was asleep, woke 1200 times"},
        {"starved with the watchdog, which polls once a second: cut after 300 s, 60 s as it saw them",
         [](double t) { return Now{true, 0.001, false, nullptr, t < 2.45 ? 0.05 : 1.0}; }, true, 302.45,
         "waiting for a processor"},
        {"starved for 4 s, then blocked for good: cut 3 s after it was first seen blocked",
         [](double t) { return Now{t < 6.475, 0.01}; }, true, 9.55, "blocked for the last 3."},
        {"a late first poll that finds a block of 0.05 s: no hang until it blocks for good at 10 s",
         [](double t) {
             if (t >= 2.44 && t < 2.46) return Now{true, 0, false, nullptr, /*poll=*/3.5};
             return Now{!(t > 5.9 && t < 6.0) && t < 10, 0, false, nullptr, SmokeWatchdog::pollInterval,
                        t > 5.9 && t < 10};
         },
         true, 13.05, "blocked for the last 3."},
        {"no figures", [](double) { return Now{true, 0.01}; }, false, 5.5, "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeterFixture f;
        f.meter.start();
        double running = 0;
        std::uint64_t blocks = 0;
        int polls = 0;
        std::optional<double> cutAt;
        std::string hang;
        const auto t = [&] { return f.clocks.awakeNow() - 1000.0; };
        SmokeWatchdog::run({.meter = f.meter,
                            .sleep =
                                [&](double seconds) {
                                    ASSERT_LT(++polls, 2000) << "the run was never cut";
                                    EXPECT_EQ(seconds, SmokeWatchdog::pollInterval);
                                    const Now main = c.main(t());
                                    if (t() < 2.5 || main.ticks) f.meter.tick();
                                    if (main.runnable || main.wakes) running += main.poll * main.share;
                                    if (main.wakes) ++blocks;
                                    f.pass(main.poll, 0.01);
                                },
                            .cut =
                                [&](const std::string& line) {
                                    cutAt = t();
                                    hang = (*json::parse(line))["failures"][0].get<std::string>();
                                },
                            .mainThread = [&]() -> std::optional<SmokeWatchdog::MainThread> {
                                if (!c.readable) return std::nullopt;
                                return SmokeWatchdog::MainThread{
                                    .runnable = c.main(t()).runnable, .running = running, .blocks = blocks};
                            },
                            .runnableOther = [&]() -> std::optional<std::string> {
                                const char* other = c.main(t()).other;
                                return other ? std::optional<std::string>(other) : std::nullopt;
                            }});
        ASSERT_TRUE(cutAt);
        EXPECT_NEAR(*cutAt, c.cutAt, 0.06);
        EXPECT_TRUE(hang.starts_with("main thread gave no sign for ")) << hang;
        EXPECT_NE(hang.find(c.says), std::string::npos) << hang;
    }
}

// The run's own end and the watchdog's cut print one report line between them: a hang found
// after the run claimed its line is left to the run.
TEST(SmokeWatchdog, LeavesTheReportToARunThatClaimedItFirst) {
    MeterFixture f;
    f.meter.start();
    ASSERT_TRUE(f.meter.claimReport());
    EXPECT_FALSE(f.meter.claimReport()) << "once only";
    int polls = 0;
    bool cut = false;
    SmokeWatchdog::run({.meter = f.meter,
                        .sleep =
                            [&](double seconds) {
                                ASSERT_LT(++polls, 1000) << "the watchdog never found the hang";
                                f.pass(seconds);
                            },
                        .cut = [&](const std::string&) { cut = true; },
                        .mainThread = [] { return std::optional(SmokeWatchdog::MainThread{.runnable = false}); },
                        .runnableOther = [] { return std::optional<std::string>(); }});
    EXPECT_FALSE(cut);
    EXPECT_GT(polls, 60) << "it returned once it found the hang, after 3 s";
}

TEST(SmokeWatchdog, ReadsTheMainThreadsStateFromItsStatLine) {
    const struct {
        const char* stat;
        std::optional<bool> runnable;
    } cases[] = {
        {"4242 (Velkaro) R 1 4242 4242 0 -1", true},
        {"4242 (a (b) c) S 1 4242", false},
        {"4242 (Velkaro) D 1", false},
        {"4242 (Velkaro)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stat);
        EXPECT_EQ(SmokeWatchdog::parseRunnable(c.stat), c.runnable);
    }
}

} // namespace
} // namespace velkaro
