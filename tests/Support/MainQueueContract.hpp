#pragma once

// What every main queue promises, as one typed test. A test file instantiates it for its
// queue with a driver:
//   struct Driver {
//       Queue& queue();           // a MainQueue and ReadableWatching with watchSignals
//       void run(double limit);   // runs the queue's loop until stop(), at most `limit` s
//       void stop();
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, MainQueueContract, Driver);
#include "Platform/Clocks.hpp"
#include "Platform/EventLoop.hpp"
#include "Support/HangGuard.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace velkaro::testing {

template <class Driver> class MainQueueContract : public ::testing::Test {
  protected:
    Driver driver;
};

TYPED_TEST_SUITE_P(MainQueueContract);

TYPED_TEST_P(MainQueueContract, RunsTasksInPostingOrderThenTimersByDueTime) {
    auto& queue = this->driver.queue();
    // Timers of one clock keep their order; between the two clocks no order is promised.
    std::vector<int> order;
    std::vector<int> wallOrder;
    const Date now = SystemClocks::shared().wallNow();
    queue.postAfter(0.05, [&] { order.push_back(4); });
    queue.postAfter(0.01, [&] { order.push_back(3); });
    queue.postAtDate(now + 0.04, [&] { wallOrder.push_back(3); });
    queue.postAtDate(now + 0.02, [&] { wallOrder.push_back(1); });
    queue.postAtDate(now + 0.02, [&] { wallOrder.push_back(2); }); // same date: in the order asked
    queue.postAfter(0.02, [&] { order.push_back(99); }).cancel();
    queue.postAtDate(now + 0.02, [&] { wallOrder.push_back(99); }).cancel();
    queue.post([&] {
        EXPECT_TRUE(queue.isCurrent());
        order.push_back(1);
    });
    std::thread([&] {
        EXPECT_FALSE(queue.isCurrent());
        queue.post([&] { order.push_back(2); });
        queue.postAfter(0.05, [&] { order.push_back(5); }); // due after the 4 above
    }).join();
    // Stops once every task that should run has run (a cancelled one would come before).
    std::function<void()> stopOnceAllRan = [&] {
        if (order.size() >= 5 && wallOrder.size() >= 3) this->driver.stop();
        else queue.postAfter(0.01, stopOnceAllRan);
    };
    queue.postAfter(0.15, stopOnceAllRan);
    this->driver.run(hangGuardSeconds);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(wallOrder, (std::vector<int>{1, 2, 3}));
}

TYPED_TEST_P(MainQueueContract, AwakeDelaysAndWallDatesNeverRunEarly) {
    struct Case {
        const char* name;
        bool wallDate;
        double seconds; // delay, or date relative to now
        bool fromAnotherThread;
    };
    const Case cases[] = {
        {"no delay", false, 0, false},
        {"a delay", false, 0.12, false},
        {"a delay asked from another thread", false, 0.12, true},
        {"a date gone by runs at once", true, -3600, false},
        {"a date ahead", true, 0.12, false},
        {"a date asked from another thread", true, 0.12, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& queue = this->driver.queue();
        const Clocks& clocks = SystemClocks::shared();
        const double startAwake = clocks.awakeNow();
        const Date startWall = clocks.wallNow();
        double ranAfter = -1;
        std::vector<std::string> ran;
        auto task = [&] {
            ranAfter = c.wallDate ? clocks.wallNow() - startWall : clocks.awakeNow() - startAwake;
            ran.push_back("the task");
            this->driver.stop();
        };
        TimerHandle scheduled;
        auto schedule = [&] {
            scheduled = c.wallDate ? queue.postAtDate(startWall + c.seconds, task) : queue.postAfter(c.seconds, task);
        };
        if (c.fromAnotherThread) std::thread(schedule).join();
        else schedule();
        // How late it runs depends on the machine, but it runs before a timer as far away as
        // the hang guard (a date gone by at once): the test waits that long only when it fails.
        const TimerHandle later = queue.postAfter(hangGuardSeconds, [&] {
            ran.push_back("a timer the hang guard away");
            this->driver.stop();
        });
        this->driver.run(2 * hangGuardSeconds);
        scheduled.cancel();
        later.cancel();
        EXPECT_EQ(ran, std::vector<std::string>{"the task"});
        EXPECT_GE(ranAfter, std::max(c.seconds, 0.0));
    }
}

TYPED_TEST_P(MainQueueContract, WatchesReadableFdsLevelTriggeredUntilCancelled) {
    auto& queue = this->driver.queue();
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    int calls = 0;
    SourceHandle source;
    source = queue.watchReadable(ends[0], [&] {
        char byte = 0;
        ASSERT_EQ(::read(ends[0], &byte, 1), 1); // one byte per call: the rest must call again
        EXPECT_TRUE(queue.isCurrent());
        if (++calls < 3) return;
        source.cancel(); // from its own callback
        ASSERT_EQ(::write(ends[1], "x", 1), 1);
        queue.postAfter(0.1, [&] { this->driver.stop(); });
    });
    std::thread([&] { ASSERT_EQ(::write(ends[1], "abc", 3), 3); }).join();
    this->driver.run(hangGuardSeconds);
    EXPECT_EQ(calls, 3);
    ::close(ends[0]);
    ::close(ends[1]);
}

TYPED_TEST_P(MainQueueContract, DeliversBlockedSignals) {
    blockSignals({SIGUSR2});
    auto& queue = this->driver.queue();
    int received = 0;
    auto source = queue.watchSignals({SIGUSR2}, [&](int signal) {
        received = signal;
        this->driver.stop();
    });
    ASSERT_TRUE(source.has_value());
    const pthread_t self = ::pthread_self(); // other threads may not block it
    queue.postAfter(0.05, [self] { ::pthread_kill(self, SIGUSR2); });
    this->driver.run(hangGuardSeconds);
    EXPECT_EQ(received, SIGUSR2);
    source->cancel();
}

REGISTER_TYPED_TEST_SUITE_P(MainQueueContract, RunsTasksInPostingOrderThenTimersByDueTime,
                            AwakeDelaysAndWallDatesNeverRunEarly, WatchesReadableFdsLevelTriggeredUntilCancelled,
                            DeliversBlockedSignals);

} // namespace velkaro::testing
