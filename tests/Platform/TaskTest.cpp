/*
 * Runs coroutines on a hand-driven loop to check when they resume. Awaiting a Completion or a
 * Sleep suspends the coroutine, and it goes on only once the test runs the loop. The shared trace
 * records the steps, so a missing, early or second resume shows in it.
 */
#include "Platform/Task.hpp"

#include "Platform/ManualLoop.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velkaro {
namespace {

Task<int> answerLater(TaskQueue& queue, std::vector<std::string>& trace) {
    trace.emplace_back("asked");
    // The thread is joined inside the starter, so 41 has arrived before the starter returns; even
    // so the coroutine resumes by way of the queue.
    auto later = Completion<int>(queue, [](std::function<void(int)> done) {
        std::thread([done] { done(41); }).join(); // a completion on another thread
    });
    int value = co_await later;
    trace.emplace_back("answered");
    co_return value + 1;
}

Task<void> waitThenNote(TaskQueue& queue, std::shared_ptr<Cancellation> cancellation, double seconds,
                        std::vector<std::string>& trace) {
    Sleep wait(queue, seconds, std::move(cancellation));
    co_await wait;
    trace.emplace_back("woke");
}

TEST(TaskTest, AwaitsResumeOnTheQueueAndNestedTasksHandBackTheirResult) {
    FakeClocks clocks;
    ManualLoop loop(clocks);
    std::vector<std::string> trace;
    int result = 0;
    // The lambda captures nothing and takes references as parameters: the closure is a temporary
    // that is gone before the coroutine finishes, whereas loop, trace and result outlive it.
    [](TaskQueue& queue, std::vector<std::string>& notes, int& out) -> Task<void> {
        auto inner = answerLater(queue, notes);
        out = co_await inner;
    }(loop, trace, result).start();
    EXPECT_EQ(trace, std::vector<std::string>{"asked"}); // resumes only when the queue runs
    loop.runUntilIdle();
    EXPECT_EQ(trace, (std::vector<std::string>{"asked", "answered"}));
    EXPECT_EQ(result, 42);
}

TEST(TaskTest, ACancelledSleepEndsAtOnceAndResumesOnlyOnce) {
    struct Case {
        const char* name;
        double cancelAfter; // negative: never
        double wokeAt;
    };
    const Case cases[] = {
        {"runs out", -1, 15},
        {"cancelled while waiting", 4, 4},
        {"cancelled before", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClocks clocks;
        ManualLoop loop(clocks);
        auto cancellation = std::make_shared<Cancellation>();
        if (c.cancelAfter == 0) cancellation->cancel();
        std::vector<std::string> trace;
        waitThenNote(loop, cancellation, 15, trace).start();
        if (c.cancelAfter > 0) loop.postAfter(c.cancelAfter, [cancellation] { cancellation->cancel(); });
        if (c.wokeAt > 0) {
            // For the uncancelled 15 second sleep this stops at 14 with nothing noted, and one
            // more second wakes it.
            loop.advance(c.wokeAt - 1);
            EXPECT_TRUE(trace.empty());
            loop.advance(1);
        } else {
            loop.runUntilIdle();
        }
        EXPECT_EQ(trace, std::vector<std::string>{"woke"});
        // Cancelling again and passing the original 15 seconds must not resume the finished
        // coroutine.
        cancellation->cancel();
        loop.advance(30);
        EXPECT_EQ(trace, std::vector<std::string>{"woke"});
    }
}

} // namespace
} // namespace velkaro
