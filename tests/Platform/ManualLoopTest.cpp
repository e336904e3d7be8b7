/*
 * Drives a hand-turned loop on fake clocks, so timers come due only when a test moves the time.
 * Each test builds the clocks first and hands them to the loop, which moves them. advance() takes
 * the awake clock along, while sleep() leaves it where it is.
 */
#include "Platform/ManualLoop.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

TEST(ManualLoop, RunsTasksInDueOrderOnTheirQueues) {
    FakeClocks clocks;
    ManualLoop loop(clocks);
    auto detection = loop.makeSerialQueue("com.velkaro.app.detection");
    std::vector<std::string> ran;
    loop.postAfter(2, [&] { ran.push_back("main@2"); });
    detection->postAfter(1, [&] {
        EXPECT_TRUE(detection->isCurrent());
        EXPECT_FALSE(loop.isCurrent());
        ran.push_back("detection@1");
        loop.post([&] { ran.push_back("main@1"); });
    });
    loop.post([&] { ran.push_back("main@0"); });

    EXPECT_EQ(loop.runUntilIdle(), 1u);
    // The detection task at 1 posts main@1, which runs within the same advance and ahead of the
    // timer at 2: three tasks in all.
    EXPECT_EQ(loop.advance(5), 3u);
    EXPECT_EQ(ran, (std::vector<std::string>{"main@0", "detection@1", "main@1", "main@2"}));
    EXPECT_DOUBLE_EQ(clocks.awakeNow(), 1005);
}

TEST(ManualLoop, CancelledTimersNeverRun) {
    FakeClocks clocks;
    ManualLoop loop(clocks);
    bool ran = false;
    auto handle = loop.postAfter(1, [&] { ran = true; });
    EXPECT_EQ(loop.pendingCount(), 1u);
    handle.cancel();
    EXPECT_EQ(loop.pendingCount(), 0u);
    loop.advance(2);
    EXPECT_FALSE(ran);
}

TEST(ManualLoop, SleepMovesWallTimersButNotAwakeTimers) {
    FakeClocks clocks;
    ManualLoop loop(clocks);
    bool atDate = false;
    bool afterDelay = false;
    loop.postAtDate(clocks.wallNow() + 60, [&] { atDate = true; });
    loop.postAfter(60, [&] { afterDelay = true; });
    loop.sleep(120);
    EXPECT_TRUE(atDate);
    EXPECT_FALSE(afterDelay);
    // The awake clock stood still during the sleep, so all 60 seconds are left to wait.
    EXPECT_DOUBLE_EQ(*loop.nextDelay(), 60);
    EXPECT_DOUBLE_EQ(clocks.asleepNow(), 120);
}

} // namespace
} // namespace velkaro
