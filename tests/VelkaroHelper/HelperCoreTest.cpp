/*
 * Drives a HelperCore against an in-memory flag and marker and a clock moved by hand, so
 * time-outs, recovery and failed writes run without waiting or touching the system. A test
 * arranges the fakes, builds the core, calls it, and compares what the call returned, what the
 * core reports about itself and what reached the flag and the marker. The order matters: a marker
 * present when the core is built puts it into recovery. Time passes only when a test changes
 * `now`, and the tests call `tick` themselves to have a passed deadline acted on.
 */
#include "VelkaroHelper/HelperCore.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace velkaro {
namespace {

// The flag as a variable. `set` writes (recorded) unless it may skip, and reaches the
// wanted value only while `confirms` holds; an unconfirmed switch-on is still coming while
// `comesLate` holds, until the next switch-off.
struct FakeFlag final : SleepFlagAccessing {
    // An empty value stands for a flag that cannot be read.
    std::optional<bool> value = false;
    bool confirms = true;
    bool comesLate = false;
    bool coming = false;
    std::vector<std::pair<bool, bool>> writes; // (on, force)

    std::optional<bool> read() override { return value; }
    bool set(bool on, bool force) override {
        coming = false;
        // An empty value equals neither true nor false, so an unreadable flag is written even
        // without force. A skipped call leaves no trace in `writes`.
        if (!force && value == on) return on;
        writes.emplace_back(on, force);
        if (!confirms) {
            coming = on && comesLate;
            // Unconfirmed, the call answers the opposite of what was asked and leaves `value`
            // alone: a failed switch-on returns false, a failed clear returns true.
            return !on;
        }
        value = on;
        return on;
    }
    bool comingOn() override { return coming; }
};

struct FakeMarker final : MarkerStoring {
    bool present = false;
    bool writable = true;
    int writeCount = 0;

    bool exists() const override { return present; }
    bool write() override {
        ++writeCount;
        // A failed write does not take away a marker that was already there.
        present = present || writable;
        return writable;
    }
    void remove() override { present = false; }
};

class HelperCoreTest : public ::testing::Test {
  protected:
    // The clock reads the fixture's `now` at each call, so a test moves the core's time by
    // assigning to it. With the time-out of 60, a wish made at 1000 runs until 1060.
    HelperCore makeCore() { return HelperCore(flag, marker, 60, [this] { return now; }); }

    FakeFlag flag;
    FakeMarker marker;
    double now = 1000;
};

TEST_F(HelperCoreTest, AFlagSetBySomethingElseIsReportedButNeverOwnedOrCleared) {
    flag.value = true;
    auto core = makeCore();
    EXPECT_TRUE(core.setSleepDisabled(true));
    EXPECT_FALSE(core.watchdog().setByHelper);
    EXPECT_EQ(core.watchdog().deadline, std::nullopt);
    EXPECT_EQ(marker.writeCount, 0);
    // The result is the state of the flag, not the success of the call: something else still holds
    // it on, so "off" answers true.
    EXPECT_TRUE(core.setSleepDisabled(false));
    now += 3600;
    core.tick();
    core.clearForExit();
    EXPECT_TRUE(flag.writes.empty());
    EXPECT_EQ(flag.value, true);
}

TEST_F(HelperCoreTest, SettingTwiceRenewsTheDeadlineAndClearingEndsOwnership) {
    auto core = makeCore();
    EXPECT_TRUE(core.setSleepDisabled(true));
    now += 30;
    EXPECT_TRUE(core.setSleepDisabled(true));
    EXPECT_EQ(core.watchdog().deadline, 1090);
    // Renewing an owned flag needs no second marker. The single entry in `writes` is weaker
    // evidence, since the fake does not record an unforced set to the value it already has.
    EXPECT_EQ(marker.writeCount, 1);
    EXPECT_EQ(flag.writes, (std::vector<std::pair<bool, bool>>{{true, false}}));

    EXPECT_FALSE(core.setSleepDisabled(false));
    EXPECT_FALSE(core.watchdog().setByHelper);
    EXPECT_FALSE(marker.present);
    flag.writes.clear();
    now += 3600;
    core.tick();
    EXPECT_TRUE(flag.writes.empty());
}

TEST_F(HelperCoreTest, TheWatchdogClearsOnTheFirstTickAtOrAfterTheDeadline) {
    // The deadline itself counts as passed. Without a heartbeat it is 1060, so 1059 keeps the flag
    // and 1060 clears it; the heartbeat at 1030 moves it to 1090, so 1089 keeps and 1090 clears.
    const struct {
        double silence;
        bool heartbeatAt30;
        bool stillOwned;
    } cases[] = {{59, false, true}, {60, false, false}, {61, false, false}, {89, true, true}, {90, true, false}};
    for (const auto& [silence, heartbeatAt30, stillOwned] : cases) {
        SCOPED_TRACE(silence);
        // The cases share one fixture, so the fakes are reset before the core is built: a marker
        // left from an earlier case would start a recovery.
        flag = {};
        marker = {};
        now = 1000;
        auto core = makeCore();
        ASSERT_TRUE(core.setSleepDisabled(true));
        if (heartbeatAt30) {
            now = 1030;
            core.heartbeat();
        }
        now = 1000 + silence;
        core.tick();
        EXPECT_EQ(core.watchdog().setByHelper, stillOwned);
        EXPECT_EQ(flag.value, stillOwned);
        EXPECT_EQ(marker.present, stillOwned);
    }
}

TEST_F(HelperCoreTest, EachUserHasAWishOfItsOwnAndTheFlagStaysOnWhileOneLives) {
    constexpr uid_t a = 1000;
    constexpr uid_t b = 1001;
    {
        SCOPED_TRACE("A on, B on, A off: still on; B's heartbeats stop: off after the time-out");
        auto core = makeCore();
        ASSERT_TRUE(core.setSleepDisabled(true, a));
        now = 1010;
        ASSERT_TRUE(core.setSleepDisabled(true, b));
        EXPECT_TRUE(core.setSleepDisabled(false, a));
        EXPECT_EQ(flag.value, true);
        EXPECT_FALSE(core.heartbeat(a)); // A wishes nothing: B's wish is no answer to A
        EXPECT_TRUE(core.anyWishStands());
        // The beats fall at 1040 and 1070. The second comes after A's first deadline of 1060 and
        // moves B's to 1130; the loop then leaves `now` at 1100.
        for (now = 1040; now < 1100; now += 30) { // B's heartbeats outlast A's deadline
            EXPECT_TRUE(core.heartbeat(b));
            core.tick();
            EXPECT_EQ(flag.value, true);
        }
        now = 1070 + 59; // B's last heartbeat was at 1070
        core.tick();
        EXPECT_EQ(flag.value, true);
        now = 1070 + 60;
        core.tick();
        EXPECT_EQ(flag.value, false);
        EXPECT_FALSE(core.watchdog().setByHelper);
        EXPECT_FALSE(marker.present);
    }
    {
        SCOPED_TRACE("A falls silent while B beats: the watchdog ends only A's wish");
        flag = {};
        marker = {};
        now = 1000;
        auto core = makeCore();
        ASSERT_TRUE(core.setSleepDisabled(true, a));
        ASSERT_TRUE(core.setSleepDisabled(true, b));
        // B's deadline becomes 1110 while A's stays at 1060, so at 1100 only A's has passed.
        now = 1050;
        EXPECT_TRUE(core.heartbeat(b));
        EXPECT_FALSE(core.heartbeat(/*uid=*/4242)); // wishes nothing: renews nothing
        now = 1100;
        // A's deadline has passed, not ticked yet: A's late heartbeat renews nothing, and
        // A hears "off" while B's wish keeps the flag on.
        EXPECT_FALSE(core.heartbeat(a));
        EXPECT_TRUE(core.anyWishStands());
        core.tick();
        EXPECT_EQ(flag.value, true);
        EXPECT_EQ(core.watchdog().deadline, 1110);
        EXPECT_FALSE(core.setSleepDisabled(false, b));
        EXPECT_EQ(flag.value, false); // A's wish had ended: B's "off" was the last
        EXPECT_FALSE(core.anyWishStands());
    }
}

TEST_F(HelperCoreTest, AMarkerAtStartIsRecoveredByThreeOffReadingsInARow) {
    marker.present = true;
    auto core = makeCore();
    EXPECT_TRUE(core.watchdog().setByHelper);
    // No user's wish stands behind a recovered flag, so there is no deadline; ticks alone carry
    // the recovery.
    EXPECT_EQ(core.watchdog().deadline, std::nullopt);
    EXPECT_EQ(core.recoveryChecksLeft(), 3);
    EXPECT_TRUE(flag.writes.empty()); // nothing before the first tick

    core.tick();
    EXPECT_EQ(flag.writes, (std::vector<std::pair<bool, bool>>{{false, true}})); // forced although off
    core.tick();
    EXPECT_TRUE(core.watchdog().setByHelper);
    flag.value = true; // it came back on: the count starts over
    core.tick();
    // Three ticks have run, yet 2 checks are left instead of 0: the count went back to 3, and the
    // forced clear in this tick gave the first off reading of a new run.
    EXPECT_EQ(core.recoveryChecksLeft(), 2);
    core.tick();
    EXPECT_TRUE(marker.present);
    core.tick();
    EXPECT_FALSE(core.watchdog().setByHelper);
    EXPECT_FALSE(marker.present);
    EXPECT_EQ(flag.value, false);
}

TEST_F(HelperCoreTest, SettingDuringARecoveryAbandonsIt) {
    marker.present = true;
    auto core = makeCore();
    core.tick();
    EXPECT_TRUE(core.setSleepDisabled(true));
    // The abandoned recovery must leave no checks behind, or later ticks would clear the flag just
    // asked for.
    EXPECT_EQ(core.recoveryChecksLeft(), 0);
    EXPECT_EQ(core.watchdog().deadline, 1060);
    EXPECT_EQ(flag.value, true);
}

// While recovering, one confirmed clear is a single off reading, not the three needed, so the
// marker has to stay for the next start.
TEST_F(HelperCoreTest, ClearingForExitKeepsTheMarkerUnlessTheClearIsConfirmedOutsideARecovery) {
    const struct {
        const char* name;
        bool markerAtStart;
        bool confirms;
        bool keepsOwnership;
    } cases[] = {
        {"owned, confirmed off", false, true, false},
        {"owned, not confirmed", false, false, true},
        {"recovering", true, true, true},
    };
    for (const auto& [name, markerAtStart, confirms, keepsOwnership] : cases) {
        SCOPED_TRACE(name);
        flag = {};
        marker = {};
        marker.present = markerAtStart;
        auto core = makeCore();
        if (!markerAtStart) {
            ASSERT_TRUE(core.setSleepDisabled(true));
        }
        // Changed only after the switch-on, which has to succeed for the core to own a flag at
        // all.
        flag.confirms = confirms;
        flag.writes.clear();
        core.clearForExit();
        EXPECT_EQ(flag.writes, (std::vector<std::pair<bool, bool>>{{false, true}}));
        EXPECT_EQ(core.watchdog().setByHelper, keepsOwnership);
        EXPECT_EQ(marker.present, keepsOwnership);
    }
}

// A switch-on granted late is owned for the wish that stands, as a flag that is on: no
// recovery clears it meanwhile, its marker stays for a crash, and it ends as any owned
// flag does.
TEST_F(HelperCoreTest, ASwitchOnThatComesLateIsKeptWhileItsWishStands) {
    const struct {
        const char* name;
        std::function<void(HelperCore&)> end;
        // The watchdog and a switch-off clear without force; the exit forces its clear.
        std::pair<bool, bool> lastWrite;
    } cases[] = {
        {"the deadline passes", [this](HelperCore& core) { now = 1090; core.tick(); }, {false, false}},
        {"the wish is switched off", [](HelperCore& core) { EXPECT_FALSE(core.setSleepDisabled(false)); }, {false, false}},
        {"the helper exits", [](HelperCore& core) { core.clearForExit(); }, {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flag = {};
        marker = {};
        now = 1000;
        flag.confirms = false;
        flag.comesLate = true;
        auto core = makeCore();
        EXPECT_FALSE(core.setSleepDisabled(true));
        // Here `comingOn` is true, so the refused switch-on starts no recovery; with nothing
        // coming, the same refusal leaves 3 checks, as the failure test below shows.
        EXPECT_EQ(core.recoveryChecksLeft(), 0);
        EXPECT_TRUE(core.watchdog().setByHelper);
        EXPECT_TRUE(marker.present);
        now = 1030;
        // Assigned directly, as the grant arrives without a new `set`, so `writes` still holds
        // just the first request.
        flag.value = true; // granted now
        flag.confirms = true;
        core.tick();
        EXPECT_TRUE(core.setSleepDisabled(true)); // reported on; the wish renewed until 1090
        // This is the first wish's deadline; the flag survives the tick because the renewal at
        // 1030 moved it to 1090.
        now = 1060;
        core.tick();
        EXPECT_EQ(flag.writes, (std::vector<std::pair<bool, bool>>{{true, false}})); // nothing cleared it

        c.end(core);
        EXPECT_EQ(flag.value, false);
        EXPECT_FALSE(core.watchdog().setByHelper);
        EXPECT_FALSE(marker.present);
        EXPECT_EQ(flag.writes.back(), c.lastWrite);
    }
}

TEST_F(HelperCoreTest, FailuresLeaveNoFlagWithoutAMarker) {
    {
        SCOPED_TRACE("the marker cannot be written");
        marker.writable = false;
        auto core = makeCore();
        EXPECT_FALSE(core.setSleepDisabled(true));
        // No write was even tried, which shows that the marker comes before the flag.
        EXPECT_TRUE(flag.writes.empty());
        EXPECT_FALSE(core.watchdog().setByHelper);
    }
    {
        SCOPED_TRACE("the flag does not confirm on: the recovery's forced clear runs at once");
        flag = {};
        marker = {};
        flag.confirms = false;
        auto core = makeCore();
        EXPECT_TRUE(core.setSleepDisabled(true)); // the clear was not confirmed either
        EXPECT_EQ(flag.writes, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
        // An unconfirmed clear is no off reading, so the count still stands at 3 after it.
        EXPECT_EQ(core.recoveryChecksLeft(), 3);
        EXPECT_TRUE(marker.present);
    }
    {
        SCOPED_TRACE("an unreadable flag counts as off");
        flag = {};
        marker = {};
        // Read as off, the flag is not taken for one set by something else, so the switch-on below
        // writes it and owns it.
        flag.value = std::nullopt;
        auto core = makeCore();
        core.heartbeat();
        EXPECT_EQ(core.watchdog().deadline, std::nullopt); // not owned: nothing to renew
        EXPECT_FALSE(core.setSleepDisabled(false));
        EXPECT_TRUE(core.setSleepDisabled(true));
        EXPECT_TRUE(core.watchdog().setByHelper);
        EXPECT_TRUE(marker.present);
    }
}

} // namespace
} // namespace velkaro
