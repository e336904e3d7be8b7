// The main queue on Qt's event loop: the contract shared with the epoll loop, and what
// only the application's loop has (clock steps handed in, nested loops of modal dialogs).
#include "App/QtMainQueue.hpp"

#include "Support/MainQueueContract.hpp"
#include "Support/QtApplication.hpp"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velkaro {
namespace {


// Runs Qt's loop the way the application does, a nested QEventLoop standing in for exec().
class QtLoop {
  public:
    void run(double limit) {
        QEventLoop loop;
        running_ = &loop;
        QTimer::singleShot(static_cast<int>(limit * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        running_ = nullptr;
    }
    void stop() {
        if (running_) running_->quit();
    }

  private:
    QEventLoop* running_ = nullptr;
};

struct QtMainQueueDriver : QtLoop {
    QtMainQueueDriver() { testing::ensureApplication(); }
    QtMainQueue& queue() { return *queue_; }
    std::unique_ptr<QtMainQueue> queue_ = std::make_unique<QtMainQueue>();
};

class QtMainQueueTest : public ::testing::Test, protected QtLoop {
  protected:
    void SetUp() override { testing::ensureApplication(); }
};

TEST_F(QtMainQueueTest, AWallClockStepRunsTheDatesItReachedAndKeepsTheOthers) {
    FakeClocks clocks;
    QtMainQueue queue("main", clocks);
    const Date start = clocks.wallNow();
    std::vector<int> ran;
    // The loop stops once the first date has run; a second one that the step ran too would
    // run in the same turn.
    queue.postAtDate(start + 3600, [&] {
        ran.push_back(1);
        stop();
    });
    queue.postAtDate(start + 7200, [&] { ran.push_back(2); });
    // The fake awake clock stands still: the test's own step runs on Qt's timer.
    QTimer::singleShot(50, [&] {
        clocks.setWall(start + 3600);
        queue.wallClockChanged();
    });
    run(testing::hangGuardSeconds);
    EXPECT_EQ(ran, std::vector<int>{1});
}

TEST_F(QtMainQueueTest, TimersFireWhileATaskRunsANestedLoop) {
    QtMainQueue queue;
    bool inner = false;
    queue.postAfter(0.01, [&] {
        QEventLoop modal; // as a modal dialog's exec() does
        queue.postAfter(0.05, [&] {
            inner = true;
            modal.quit();
        });
        // A guard, never reached when it works.
        QTimer::singleShot(testing::hangGuard, &modal, &QEventLoop::quit);
        modal.exec();
        stop();
    });
    run(testing::hangGuardSeconds);
    EXPECT_TRUE(inner);
}

} // namespace
} // namespace velkaro

namespace velkaro::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, MainQueueContract, QtMainQueueDriver);
} // namespace velkaro::testing
