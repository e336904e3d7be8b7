// The sleep and wake source against python3-dbusmock's logind on a private system bus.
#include "App/SleepWakeEvents.hpp"
#include "LogindMock.hpp"
#include "Platform/EventLoop.hpp"
#include "Support/LoopUntil.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkaro {
namespace {

using testing::listInhibitors;
using testing::loopUntil;

class SleepWakeEventsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(testing::startLogind(bus_)) << "the logind mock did not start"; }

    // Our delay locks as logind lists them.
    int delayLocks() const {
        int count = 0;
        for (const auto& inhibitor : listInhibitors(bus_.address()).value_or(std::vector<Inhibitor>{}))
            if (inhibitor.what == "sleep" && inhibitor.mode == "delay" && inhibitor.who == "agent zumbrel" &&
                inhibitor.why == "agent zumbrel records the sleep")
                ++count;
        return count;
    }

    bool emitPrepareForSleep(bool sleeping) const { return testing::emitPrepareForSleep(bus_, sleeping); }

    testing::PrivateBus bus_;
    EventLoop loop_;
    std::vector<std::string> events_;
};

TEST_F(SleepWakeEventsTest, DelayLockSpansWillSleepAndIsRetakenOnWake) {
    SleepWakeEvents events(
        loop_, loop_,
        {.willSleep = [&] { events_.push_back("will sleep, delay locks " + std::to_string(delayLocks())); },
         .didWake = [&] { events_.push_back("did wake, delay locks " + std::to_string(delayLocks())); },
         .clockOrWake = [&] { events_.push_back("clock or wake"); }},
        bus_.address());
    ASSERT_TRUE(events.start());
    EXPECT_EQ(delayLocks(), 1);

    ASSERT_TRUE(emitPrepareForSleep(true));
    ASSERT_TRUE(loopUntil(loop_, [&] { return !events_.empty(); }));
    EXPECT_FALSE(events.holdsDelayLock());
    EXPECT_TRUE(testing::eventually([&] { return delayLocks() == 0; })) << "the sleep may go ahead";

    // The wake's queued turn runs after the handler that queued it has returned.
    ASSERT_TRUE(emitPrepareForSleep(false));
    ASSERT_TRUE(loopUntil(loop_, [&] { return events_.size() == 3; }));
    EXPECT_EQ(events_, (std::vector<std::string>{"will sleep, delay locks 1", "did wake, delay locks 1",
                                                 "clock or wake"}));
    EXPECT_TRUE(events.holdsDelayLock());
}

TEST(SleepWakeEventsWithoutBus, StartFailsAndHoldsNothing) {
    EventLoop loop;
    SleepWakeEvents events(loop, loop, {}, "unix:path=/nonexistent/bus");
    EXPECT_FALSE(events.start());
    EXPECT_FALSE(events.holdsDelayLock());
}

} // namespace
} // namespace velkaro
