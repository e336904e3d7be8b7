#include "Platform/X11Thread.hpp"

#include "Support/LoopUntil.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace velkaro {
namespace {

// Reads asked for while one waits on a server that does not answer: none starts beside it,
// and once it answers one more read follows for all of them, whose answer is the last.
TEST(X11Reads, OneReadAtATimeAndOneMoreAfterItForWhatWasAskedMeanwhile) {
    EventLoop main;
    X11Thread thread("com.velkaro.test-reads");
    std::mutex mutex;
    std::condition_variable answering;
    bool serverAnswers = false;
    std::atomic<int> started{0};
    std::vector<int> answers;
    X11Reads<int> reads(
        thread, main,
        [&] {
            const int read = ++started;
            std::unique_lock lock(mutex);
            answering.wait(lock, [&] { return serverAnswers; });
            return read;
        },
        [&](int read) { answers.push_back(read); });

    reads.request();
    ASSERT_TRUE(testing::loopUntil(main, [&] { return started == 1; }));
    for (int again = 0; again < 5; ++again)
        reads.request();
    EXPECT_TRUE(reads.underWay());
    {
        const std::lock_guard lock(mutex);
        serverAnswers = true;
    }
    answering.notify_all();
    EXPECT_TRUE(testing::loopUntil(main, [&] { return answers.size() >= 2 && !reads.underWay(); }));
    (void)testing::loopUntil(main, [&] { return answers.size() > 2; }, /*seconds=*/0.2); // a further read would show
    EXPECT_EQ(answers, (std::vector<int>{1, 2}));
    EXPECT_EQ(started, 2);
    thread.end();
}

} // namespace
} // namespace velkaro
