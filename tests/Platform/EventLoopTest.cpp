/*
 * Exercises EventLoop, the ThreadQueue that runs such a loop on its own thread, and the sources
 * that watch processes, signals and clock changes. Callbacks on a loop run by the test thread
 * write to locals and stop the loop, after which the test checks them. Results from a ThreadQueue
 * cross over through promises instead. Waits for an event have a generous limit, so a lost event
 * fails a test instead of hanging it. The last lines run the shared MainQueueContract suite
 * against EventLoop.
 */
#include "Platform/EventLoop.hpp"

#include "App/Spawn.hpp"
#include "Support/Eventually.hpp"
#include "Support/MainQueueContract.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace velkaro {
namespace {


using namespace std::chrono_literals;

// Adapts EventLoop to the interface that the typed MainQueueContract suite is instantiated with at
// the end.
struct EventLoopDriver {
    EventLoop loop;
    EventLoop& queue() { return loop; }
    // Runs until stop() is called or `limit` seconds have passed. The guard is cancelled
    // afterwards, since a timer left pending could stop a later run of the same loop too early.
    void run(double limit) {
        const TimerHandle guard = loop.postAfter(limit, [this] { loop.stop(); });
        loop.run();
        guard.cancel();
    }
    void stop() { loop.stop(); }
};

TEST(EventLoop, RunsPostedTasksAndTimersInOrderThenStops) {
    EventLoop loop;
    std::vector<int> order;
    // The later timer is posted first, so the order 1, 2, 3 can come only from the due times: the
    // plain task at once, then 0.01 s, then 0.05 s. The stop at 0.08 s comes after them all.
    loop.postAfter(0.05, [&] { order.push_back(3); });
    loop.postAfter(0.01, [&] { order.push_back(2); });
    // Due between the two others, so a cancel without effect would show up as 1, 2, 99, 3.
    auto cancelled = loop.postAfter(0.02, [&] { order.push_back(99); });
    cancelled.cancel();
    loop.post([&] {
        EXPECT_TRUE(loop.isCurrent());
        order.push_back(1);
    });
    loop.postAfter(0.08, [&] { loop.stop(); });
    ASSERT_TRUE(loop.run());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(loop.isCurrent());
}

TEST(EventLoop, WallDateTimerFires) {
    EventLoop loop;
    bool fired = false;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // postAtDate takes a wall-clock time in seconds since the epoch, here 30 ms ahead, where
    // postAfter takes a delay.
    const double now = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    loop.postAtDate(now + 0.03, [&] {
        fired = true;
        loop.stop();
    });
    loop.postAfter(testing::hangGuardSeconds, [&] { loop.stop(); }); // never reached when it works
    loop.run();
    EXPECT_TRUE(fired);
}

TEST(ThreadQueue, RunsTasksOnItsOwnThreadAndWatchesProcessExit) {
    ThreadQueue queue("com.velkaro.app.detection.watch");
    std::promise<bool> onQueue;
    // isCurrent() must be asked on the queue's own thread to be true; the promise carries the
    // answer back, and the next check asks from the test's thread.
    queue.post([&] { onQueue.set_value(queue.isCurrent()); });
    EXPECT_TRUE(onQueue.get_future().get());
    EXPECT_FALSE(queue.isCurrent());

    const pid_t child = ::fork();
    // The child leaves through _exit, so it runs none of the destructors or test code it
    // inherited. Its short sleep gives the parent time to set up the watch.
    if (child == 0) {
        ::usleep(50'000);
        ::_exit(0);
    }
    std::promise<void> exited;
    int calls = 0;
    auto source = queue.loop().watchProcessExit(child, [&] {
        // A second set_value on the same promise would throw, so only the first call sets it, and
        // the counter reveals any further ones.
        if (++calls == 1) exited.set_value();
    });
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(exited.get_future().wait_for(testing::hangGuard), std::future_status::ready);
    ::waitpid(child, nullptr, 0);
    std::promise<int> count;
    // Reads the counter on the queue's thread, where the callback also changes it, so there is no
    // data race. The 50 ms give a wrong second call time to arrive.
    queue.postAfter(0.05, [&] { count.set_value(calls); });
    EXPECT_EQ(count.get_future().get(), 1); // fires once
}

TEST(ThreadQueue, MayBeReleasedByItsOwnTask) {
    auto queue = std::make_unique<ThreadQueue>("self-releasing");
    std::promise<void> released;
    queue->post([&] {
        // Destroys the queue from its own thread. A thread cannot join itself, so a destructor
        // that joined here would fail or hang.
        queue.reset();
        released.set_value();
    });
    EXPECT_EQ(released.get_future().wait_for(testing::hangGuard), std::future_status::ready);
    // The detached thread ends after the task, before the test does.
    EXPECT_TRUE(testing::eventually([] { return !testing::hasThread(::getpid(), "self-releasing"); }));
}

TEST(EventLoop, DeliversBlockedSignalsThroughSignalfd) {
    // Blocking comes first: signalfd delivers only blocked signals, and an unblocked SIGUSR1 would
    // end the process by default.
    blockSignals({SIGUSR1});
    EventLoop loop;
    int received = 0;
    auto source = loop.watchSignals({SIGUSR1}, [&](int signal) {
        received = signal;
        loop.stop();
    });
    ASSERT_TRUE(source.has_value());
    // Posted, so the signal is raised while the loop is running and the watch is already in place.
    loop.post([] { ::kill(::getpid(), SIGUSR1); });
    loop.postAfter(testing::hangGuardSeconds, [&] { loop.stop(); }); // never reached when it works
    loop.run();
    EXPECT_EQ(received, SIGUSR1);
}

// A clock step cannot be made in a test: the source reads an eventfd through a reader that
// answers the way a cancelled timerfd does.
TEST(ClockChangeSource, ReportsAStepOnlyWhenTheReadIsCancelled) {
    struct Case {
        const char* name;
        int error; // the read's errno; 0: the read succeeds
        int expectedChanges;
    };
    const Case cases[] = {
        {"a stepped clock cancels the timer", ECANCELED, 1},
        {"the far date itself is no step", 0, 0},
        {"a spurious wake-up reads nothing", EAGAIN, 0},
    };
    // Both are static so that the reader below can use them without a capture. They are set anew
    // for each case before the source is made.
    static int failWith = 0;
    static EventLoop* reading = nullptr; // stopped on the turn after the read, once it is handled
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failWith = c.error;
        EventLoop loop;
        reading = &loop;
        // An initial count of 1 makes the descriptor readable, so the loop calls the reader
        // without any timer having to expire.
        UniqueFd fd(::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK)); // readable at once
        int changes = 0;
        ClockChangeSource source(
            loop, std::move(fd), [&] { ++changes; },
            [](int f, void* buffer, size_t size) {
                // Stopping through a posted task lets the source finish handling this read's
                // result, including its callback, before run() returns and the count is checked.
                reading->post([] { reading->stop(); });
                const ssize_t result = ::read(f, buffer, size); // drains it, as a timerfd read does
                if (failWith == 0) return result;
                // The eventfd has been drained by now, so it does not wake the loop again. Setting
                // errno after the real read keeps that read from overwriting it.
                errno = failWith;
                return ssize_t{-1};
            });
        loop.postAfter(testing::hangGuardSeconds, [&] { loop.stop(); }); // never reached when it works
        loop.run();
        EXPECT_EQ(changes, c.expectedChanges);
    }
    EXPECT_TRUE(ClockChangeSource::openTimer().valid());
}

} // namespace
} // namespace velkaro

namespace velkaro::testing {
// Runs every test of the shared suite with an EventLoopDriver, so the loop is held to the same
// contract as other main queues tested that way.
INSTANTIATE_TYPED_TEST_SUITE_P(EventLoop, MainQueueContract, EventLoopDriver);
} // namespace velkaro::testing
