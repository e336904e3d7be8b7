// The sleep and wake source against python3-dbusmock's logind on a private system bus.
#include "App/SleepWakeEvents.hpp"
#include "LogindMock.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/Log.hpp"
#include "Support/LoopUntil.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkaro {
namespace {

using testing::listInhibitors;
using testing::loopUntil;

// Every test gets its own bus with a mock logind on it. The bus is declared before the loop and so
// outlives it, and a source made in a test body goes before both.
class SleepWakeEventsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(testing::startLogind(bus_)) << "the logind mock did not start"; }

    // Our delay locks as logind lists them.
    int delayLocks() const {
        // Matches all four fields, so that a lock of another kind or owner is not counted. A
        // listing that fails counts as no locks.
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
    // The first handler asks logind for the locks while it runs, so its entry records whether the
    // lock was still held at that moment.
    SleepWakeEvents events(
        loop_, loop_,
        {.willSleep = [&] { events_.push_back("will sleep, delay locks " + std::to_string(delayLocks())); },
         .didWake = [&] { events_.push_back("did wake"); },
         .clockOrWake = [&] { events_.push_back("clock or wake"); }},
        bus_.address());
    ASSERT_TRUE(events.start());
    // A successful start does not mean that the lock is held yet: the answer arrives through the
    // loop.
    ASSERT_TRUE(loopUntil(loop_, [&] { return events.holdsDelayLock(); }));
    EXPECT_EQ(delayLocks(), 1);

    ASSERT_TRUE(emitPrepareForSleep(true));
    ASSERT_TRUE(loopUntil(loop_, [&] { return !events_.empty(); }));
    EXPECT_FALSE(events.holdsDelayLock());
    // The lock lasts until its file descriptor is closed, which logind notices in its own time, so
    // the listing is polled rather than read once.
    EXPECT_TRUE(testing::eventually([&] { return delayLocks() == 0; })) << "the sleep may go ahead";

    // The wake's queued turn runs after the handler that queued it has returned.
    ASSERT_TRUE(emitPrepareForSleep(false));
    // Three events are the one from the sleep and two from the wake. The new lock is awaited as
    // well, because its answer comes separately.
    ASSERT_TRUE(loopUntil(loop_, [&] { return events_.size() == 3 && events.holdsDelayLock(); }));
    EXPECT_EQ(events_, (std::vector<std::string>{"will sleep, delay locks 1", "did wake", "clock or wake"}));
    EXPECT_EQ(delayLocks(), 1);
}

// A delay lock refused at start is asked for again without waiting for a wake.
TEST_F(SleepWakeEventsTest, ARefusedDelayLockIsAskedForAgain) {
    // Replaces the mock's Inhibit: the first call sets a flag and raises an error, and later calls
    // go on to the template's own method, which returns the lock's descriptor.
    ASSERT_TRUE(bus_.addMethod("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               "Inhibit", "ssss", "h",
                               "if not getattr(self, 'refused_once', False):\n"
                               "    self.refused_once = True\n"
                               "    raise dbus.exceptions.DBusException('not yet', name='org.freedesktop.login1.Refused')\n"
                               "ret = load_module('logind').Inhibit(self, *args)\n"));
    ScopedLogCapture capture;
    // A retry after 0.2 s keeps the test short. The callbacks can stay empty since no sleep or
    // wake is emitted here.
    SleepWakeEvents events(loop_, loop_, {}, bus_.address(), std::nullopt, /*retrySeconds=*/0.2);
    ASSERT_TRUE(events.start());
    ASSERT_TRUE(loopUntil(loop_, [&] { return events.holdsDelayLock(); }));
    EXPECT_EQ(delayLocks(), 1);
    // Exactly one message shows that the refusal was logged once and that no further request
    // failed.
    EXPECT_EQ(capture.sink().messages("SleepWake"),
              (std::vector<std::string>{"Inhibit(delay) failed: org.freedesktop.login1.Refused: not yet"}));
}

// logind answers 7 s late: the main loop goes on meanwhile, and the lock of a source that
// went before the answer is closed.
TEST(SleepWakeEventsWithSlowLogind, TheLoopRunsWhileLogindAnswers) {
    testing::PrivateBus bus;
    testing::SlowLogind logind(bus, 7.0);
    ASSERT_TRUE(logind.ready()) << "the slow logind did not start";
    EventLoop loop;
    {
        // This source is destroyed while its request is still unanswered, so the lock that arrives
        // later has no owner to hold it.
        SleepWakeEvents gone(loop, loop, {}, bus.address());
        ASSERT_TRUE(gone.start());
    }
    SleepWakeEvents events(loop, loop, {}, bus.address());
    ASSERT_TRUE(events.start());
    bool ran = false;
    bool pendingWhenRan = false;
    // The state is sampled inside the posted work itself, since it could have changed by the time
    // the loop returns to the test.
    loop.post([&] {
        ran = true;
        pendingWhenRan = events.askingForDelayLock() && !events.holdsDelayLock() && logind.answered() == 0u;
    });
    ASSERT_TRUE(loopUntil(loop, [&] { return ran; }));
    EXPECT_TRUE(pendingWhenRan) << "queued work runs while logind has not answered";
    ASSERT_TRUE(loopUntil(loop, [&] { return events.holdsDelayLock(); }));
    // Two answers mean that both requests were granted, the destroyed source's included. Waiting
    // for both matters: a single lock in the list proves nothing while the other answer is still
    // due.
    EXPECT_TRUE(loopUntil(loop, [&] {
        return logind.answered() == 2u && listInhibitors(bus.address()).value_or(std::vector<Inhibitor>{}).size() == 1;
    })) << "only the lock of the source that is still there stays";
}

// With no socket at the address the connection fails at once, so start reports it by its result
// and no lock is held.
TEST(SleepWakeEventsWithoutBus, StartFailsAndHoldsNothing) {
    EventLoop loop;
    SleepWakeEvents events(loop, loop, {}, "unix:path=/nonexistent/bus");
    EXPECT_FALSE(events.start());
    EXPECT_FALSE(events.holdsDelayLock());
}

} // namespace
} // namespace velkaro
