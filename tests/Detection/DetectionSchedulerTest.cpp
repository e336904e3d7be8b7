/*
 * Checks the two services the detection engine runs on: delayed work that hops from the detection
 * queue to the main queue, and watches on files and processes. The scheduler is tested on a manual
 * loop, where time moves only by advance(). The watcher is tested on a real file and a real child
 * process, so those checks wait for events to arrive.
 */
#include "Detection/DetectionScheduler.hpp"

#include "Platform/ManualLoop.hpp"
#include "Support/Eventually.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace velkaro {
namespace {

using namespace std::chrono_literals;

TEST(DispatchDetectionScheduler, TimersRunOnceOnTheDetectionQueueAndHopToMain) {
    FakeClocks clocks;
    ManualLoop loop(clocks);
    auto detection = loop.makeSerialQueue("com.velkaro.app.detection");
    DispatchDetectionScheduler scheduler(*detection, loop);
    std::vector<std::string> ran;
    scheduler.schedule(2, 0.2, [&] {
        EXPECT_TRUE(detection->isCurrent());
        ran.push_back("collect");
        scheduler.onMain([&] {
            EXPECT_TRUE(loop.isCurrent());
            ran.push_back("apply");
        });
    });
    auto cancelled = scheduler.schedule(1, 0.1, [&] { ran.push_back("cancelled"); });
    // Cancelling twice must be harmless.
    cancelled->cancel();
    cancelled->cancel();
    // At 1.9 s the cancelled timer's time has passed and the other's 2 s have not; the next step,
    // to 2.1 s, goes past it.
    loop.advance(1.9);
    EXPECT_TRUE(ran.empty());
    loop.advance(0.2);
    EXPECT_EQ(ran, (std::vector<std::string>{"collect", "apply"}));
}

TEST(SystemDetectionWatcher, FileChangesAndProcessExitsRaiseEvents) {
    testing::TempDir dir;
    const auto file = dir.write("session.json", "{}");
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    SystemDetectionWatcher watcher;
    // Atomic because the watcher may call back on another thread while the test reads the count.
    std::atomic<int> events{0};
    const ProcessIdentity identity{child, 1.0};
    watcher.watch({file.string()}, {identity}, [&] { ++events; });
    EXPECT_EQ(watcher.counts(), (std::pair<std::size_t, std::size_t>{1, 1}));

    std::ofstream(file, std::ios::app) << "x";
    // At least one, since a single append may raise several events.
    ASSERT_TRUE(testing::eventually([&] { return events >= 1; }));

    const int before = events;
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(testing::eventually([&] { return events >= before + 1; }));

    // The same sets again: nothing is re-created, so the exited process does not fire again.
    const int settled = events;
    watcher.watch({file.string()}, {identity}, [&] { ++events; });
    std::this_thread::sleep_for(1s); // nothing comes, however long one waits
    EXPECT_EQ(events.load(), settled);

    // Empty sets drop everything; stop() also forgets the event function.
    watcher.watch({}, {}, [&] { ++events; });
    EXPECT_EQ(watcher.counts(), (std::pair<std::size_t, std::size_t>{0, 0}));
    // Watches the file afresh, so that stop() has a live watch to end; otherwise the silence after
    // the next append would prove nothing.
    watcher.watch({file.string()}, {}, [&] { ++events; });
    watcher.stop();
    std::ofstream(file, std::ios::app) << "y";
    std::this_thread::sleep_for(1s); // nothing comes, however long one waits
    EXPECT_EQ(events.load(), settled);
}

} // namespace
} // namespace velkaro
