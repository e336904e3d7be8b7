// The power holds against python3-dbusmock's logind on a private system bus.
#include "App/PowerKeeper.hpp"
#include "LogindMock.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/Log.hpp"
#include "Support/LoopUntil.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace velkaro {
namespace {

using testing::eventually;
using testing::listInhibitors;
using testing::loopUntil;

const std::string working = "agent zumbrel: Claude Code is working";

struct Lock {
    std::string what;
    std::string why;
    bool operator==(const Lock&) const = default;
};

class PowerKeeperTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(testing::startLogind(bus_)) << "the logind mock did not start"; }

    // Our locks as listed: each must be a block lock of "agent zumbrel".
    std::vector<Lock> locks() const {
        std::vector<Lock> found;
        for (const auto& inhibitor : listInhibitors(bus_.address()).value_or(std::vector<Inhibitor>{})) {
            EXPECT_EQ(inhibitor.who, "agent zumbrel");
            EXPECT_EQ(inhibitor.mode, "block");
            found.push_back(Lock{inhibitor.what, inhibitor.why});
        }
        return found;
    }
    bool locksBecome(const std::vector<Lock>& expected) const {
        return eventually([&] { return locks() == expected; });
    }
    std::size_t inhibitCalls() const { return bus_.calls("logind", "Inhibit").size(); }
    std::vector<std::string> log() { return capture_.sink().messages("PowerKeeper"); }
    // Runs the loop until every answer of logind is in.
    bool answered(const PowerKeeper& keeper) { return loopUntil(loop_, [&] { return !keeper.asking(); }); }

    testing::PrivateBus bus_;
    EventLoop loop_;
    ScopedLogCapture capture_;
};

TEST_F(PowerKeeperTest, HoldTakesIdleThenSleepAndRenewsWithoutCalls) {
    PowerKeeper keeper(loop_, loop_, bus_.address());
    EXPECT_FALSE(keeper.held());
    keeper.hold(working);
    EXPECT_FALSE(keeper.held()) << "the locks come with logind's answers, on the loop";
    ASSERT_TRUE(answered(keeper));
    EXPECT_TRUE(keeper.held());
    EXPECT_EQ(locks(), (std::vector<Lock>{{"idle", working}, {"sleep", working}}));
    EXPECT_EQ(log(), (std::vector<std::string>{"took the idle and sleep locks: " + working}));

    // What other programs see of the same locks.
    const std::string command =
        "DBUS_SYSTEM_BUS_ADDRESS='" + bus_.address() + "' /usr/bin/systemd-inhibit --list --no-pager 2>&1";
    std::string listed;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) listed += buffer;
        ::pclose(pipe);
    }
    EXPECT_NE(listed.find("agent zumbrel"), std::string::npos) << listed;
    EXPECT_NE(listed.find(working), std::string::npos) << listed;
    EXPECT_NE(listed.find("2 inhibitors listed"), std::string::npos) << listed;

    keeper.hold(working);
    keeper.hold(working);
    EXPECT_EQ(inhibitCalls(), 2u) << "a renewal makes no call";
    EXPECT_EQ(log().size(), 1u);

    const std::string other = "agent zumbrel: Codex is working";
    keeper.hold(other);
    const auto during = locks();
    EXPECT_EQ(std::count(during.begin(), during.end(), Lock{"idle", working}), 1) << "the old locks close last";
    EXPECT_EQ(std::count(during.begin(), during.end(), Lock{"sleep", working}), 1) << "the old locks close last";
    ASSERT_TRUE(answered(keeper));
    EXPECT_EQ(inhibitCalls(), 4u);
    EXPECT_TRUE(locksBecome({{"idle", other}, {"sleep", other}})) << "a rename leaves only the new locks";
    EXPECT_EQ(log().size(), 1u) << "a rename is no new acquisition";
}

TEST_F(PowerKeeperTest, ReleaseDropsEverythingOnce) {
    PowerKeeper keeper(loop_, loop_, bus_.address());
    keeper.release();
    EXPECT_TRUE(log().empty()) << "nothing held: nothing logged";
    keeper.hold(working);
    ASSERT_TRUE(answered(keeper));
    keeper.release();
    EXPECT_FALSE(keeper.held());
    EXPECT_TRUE(locksBecome({}));
    keeper.release();
    EXPECT_EQ(log(), (std::vector<std::string>{"took the idle and sleep locks: " + working, "released the idle and sleep locks"}));
}

// A renewal moves the deadline: the locks lapse no sooner than 0.6 s after the last hold,
// however busy the machine, since the watchdog never lets go before the deadline. A busy
// machine may let the first locks lapse before the renewal comes: they are taken again
// then, and renewed anew. Their lapse is followed through logind's record of the calls and
// the keeper's own, never through a listing that must come before it.
TEST_F(PowerKeeperTest, LocksLapseWhileTheMainThreadHangsAndTheNextHoldRetakesThem) {
    PowerKeeper keeper(loop_, loop_, bus_.address(), /*lapseSeconds=*/0.6);
    const auto now = [] { return SystemClocks::shared().awakeNow(); };
    const double began = now();
    double renewed = 0;
    for (;;) {
        keeper.hold(working);
        ASSERT_TRUE(answered(keeper));
        ASSERT_TRUE(keeper.held());
        // Half way to the deadline on an idle machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        renewed = now();
        keeper.hold(working);
        if (!keeper.asking()) break; // renewed, with no call
        ASSERT_LT(now() - began, testing::hangGuardSeconds) << "the locks always lapsed before their renewal";
    }
    const std::size_t calls = inhibitCalls();
    // The main thread does nothing from here on: the watchdog alone lets go.
    EXPECT_TRUE(locksBecome({})) << "lapsed";
    EXPECT_GE(now() - renewed, 0.6) << "not before the deadline the renewal set";
    EXPECT_TRUE(keeper.held()) << "lapsed locks stay listed until the next hold";
    EXPECT_EQ(inhibitCalls(), calls);

    keeper.hold(working);
    ASSERT_TRUE(answered(keeper));
    EXPECT_TRUE(keeper.held());
    EXPECT_EQ(inhibitCalls(), calls + 2) << "taken again";
    const std::vector<std::string> logged = log();
    EXPECT_EQ(logged.size(), (calls + 2) / 2);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "took the idle and sleep locks: " + working),
              static_cast<long>(logged.size()));
}

TEST_F(PowerKeeperTest, ARefusedSleepLockLeavesTheIdleLock) {
    ASSERT_TRUE(bus_.addMethod("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               "Inhibit", "ssss", "h",
                               "if args[0] == 'sleep':\n"
                               "    raise dbus.exceptions.DBusException('not now', name='org.freedesktop.login1.Refused')\n"
                               "ret = load_module('logind').Inhibit(self, *args)\n"));
    PowerKeeper keeper(loop_, loop_, bus_.address());
    keeper.hold(working);
    ASSERT_TRUE(answered(keeper));
    EXPECT_TRUE(keeper.held());
    EXPECT_EQ(locks(), (std::vector<Lock>{{"idle", working}}));
    const auto records = capture_.sink().records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().level, LogLevel::error);
    EXPECT_EQ(records.front().message, "Inhibit(sleep) failed: org.freedesktop.login1.Refused: not now");
    EXPECT_EQ(log().back(), "took the idle and sleep locks: " + working);
}

TEST_F(PowerKeeperTest, LocksThatLogindRefusesAreTheFailureUntilOneIsTaken) {
    const auto inhibit = [&](const std::string& code) {
        return bus_.addMethod("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                              "Inhibit", "ssss", "h", code);
    };
    const std::string refuse = "raise dbus.exceptions.DBusException('Permission denied.', "
                               "name='org.freedesktop.DBus.Error.AccessDenied')\n";
    ASSERT_TRUE(inhibit(refuse));
    PowerKeeper keeper(loop_, loop_, bus_.address());
    int changes = 0;
    keeper.onFailureChange([&] { ++changes; });
    keeper.hold(working);
    ASSERT_TRUE(answered(keeper));
    EXPECT_FALSE(keeper.held());
    EXPECT_EQ(keeper.failure(), "logind refused the lock (Permission denied)");
    EXPECT_EQ(changes, 1);
    keeper.hold(working); // the next sample asks again, and is refused again
    ASSERT_TRUE(answered(keeper));
    EXPECT_EQ(changes, 1) << "the same failure is not told again";

    ASSERT_TRUE(inhibit("ret = load_module('logind').Inhibit(self, *args)\n")); // granted from now on
    keeper.hold(working);
    EXPECT_TRUE(keeper.failure().has_value()) << "it stands until the answers are in";
    ASSERT_TRUE(answered(keeper));
    EXPECT_TRUE(keeper.held());
    EXPECT_EQ(keeper.failure(), std::nullopt);
    EXPECT_EQ(changes, 2);

    // Refused again after a release: the failure lasts only while a hold is wanted.
    keeper.release();
    ASSERT_TRUE(inhibit(refuse));
    keeper.hold(working);
    ASSERT_TRUE(answered(keeper));
    EXPECT_TRUE(keeper.failure().has_value());
    keeper.release();
    EXPECT_EQ(keeper.failure(), std::nullopt);
    EXPECT_EQ(changes, 4);
}

TEST(PowerKeeperWithoutBus, HoldsNothingAndSaysWhyOnce) {
    ScopedLogCapture capture;
    EventLoop loop;
    PowerKeeper keeper(loop, loop, "unix:path=/nonexistent/bus");
    keeper.hold(working);
    keeper.hold(working); // the next sample: the same failures are not logged again
    EXPECT_FALSE(keeper.held());
    const auto lines = capture.sink().messages("PowerKeeper");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("Inhibit(idle) failed: local: ")) << lines[0];
    EXPECT_EQ(keeper.failure(), "the system bus cannot be reached");
}

// logind answers each Inhibit 7 s late: the main loop goes on meanwhile, and a hold given
// up before the answers came leaves no lock behind.
TEST(PowerKeeperWithSlowLogind, TheLoopRunsWhileLogindAnswersAndNoLockOutlivesTheHold) {
    testing::PrivateBus bus;
    testing::SlowLogind logind(bus, 7.0);
    ASSERT_TRUE(logind.ready()) << "the slow logind did not start";
    EventLoop loop;
    PowerKeeper keeper(loop, loop, bus.address());

    keeper.hold(working);
    bool ran = false;
    bool pendingWhenRan = false;
    loop.post([&] {
        ran = true;
        pendingWhenRan = keeper.asking() && !keeper.held() && logind.answered() == 0u;
    });
    ASSERT_TRUE(loopUntil(loop, [&] { return ran; }));
    EXPECT_TRUE(pendingWhenRan) << "queued work runs while logind has not answered";
    keeper.hold(working); // the next sample: no second request while the first is out
    ASSERT_TRUE(loopUntil(loop, [&] { return keeper.held() && !keeper.asking(); }));
    EXPECT_EQ(logind.answered(), 2u);
    EXPECT_EQ(listInhibitors(bus.address()).value_or(std::vector<Inhibitor>{}).size(), 2u);
    keeper.release();
    EXPECT_TRUE(testing::eventually([&] { return listInhibitors(bus.address()) == std::vector<Inhibitor>{}; }));

    keeper.hold(working);
    keeper.release(); // given up before logind answers
    EXPECT_FALSE(keeper.asking());
    ASSERT_TRUE(loopUntil(loop, [&] { return logind.answered() == 4u; }));
    EXPECT_TRUE(loopUntil(loop, [&] { return listInhibitors(bus.address()) == std::vector<Inhibitor>{}; }))
        << "the locks granted late were closed";
    EXPECT_FALSE(keeper.held());
}

} // namespace
} // namespace velkaro
