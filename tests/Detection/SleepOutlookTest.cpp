/*
 * Checks what is said about the computer's coming sleep and about the reason for it. An outlook is
 * worked out from a hold decision, the state of the computer and the current time, then turned
 * into a log line. A reason is worked out from one snapshot whose headline names the state of the
 * hold. Both groups start from a ready-made base value and change a few fields per case, so a
 * change to a base reaches many rows.
 */
#include "Detection/SleepOutlook.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

constexpr Date now = 1'760'000'000;

// A held wait that ends in the given number of seconds from now; the rows vary it from here.
HoldDecision heldWait(double left, bool lidClosedFlag = true) {
    return HoldDecision{.hold = true,
                        .lidClosedFlag = lidClosedFlag,
                        .headline = HoldHeadline::waitingHeld(HoldSubject::one("Codex")),
                        .perAgent = {},
                        .waitingEnds = now + left};
}

TEST(SleepOutlook, OutlooksAndTheirLogLines) {
    using O = SleepOutlook;
    const MacSleepState timer10{.sleepTimerMinutes = 10};
    const MacSleepState lidClosedWithFlag{
        .lidClosed = true, .onBattery = true, .flagInUse = true, .sleepTimerMinutes = 10};
    struct Case {
        const char* name;
        HoldDecision decision;
        MacSleepState mac;
        SleepOutlook expected;
        std::string line;
    };
    HoldDecision working = heldWait(90);
    working.waitingEnds.reset();
    // Keeps its wait end, so the missing hold alone must silence the outlook.
    HoldDecision notHeld = heldWait(90);
    notHeld.hold = false;
    // Another app's hold goes before the sleep timer, and a timer of 0 means never while an unset
    // one means not known. The computer's own sleep is announced only with the lid closed on
    // battery, the flag in use and the decision's lid flag on; without the last, the row falls
    // back to the timer. A wait with 0 s left says nothing.
    const Case cases[] = {
        {"wait ends in 90.4 s, timer 10 min",
         heldWait(90.4),
         timer10,
         {O::LetsGoIn{90.4, O::SleepTimer{10}}},
         "sleep outlook: agent zumbrel lets go in 90 s, the sleep timer of the system is 10 min"},
        {"halves round away from zero",
         heldWait(90.5),
         timer10,
         {O::LetsGoIn{90.5, O::SleepTimer{10}}},
         "sleep outlook: agent zumbrel lets go in 91 s, the sleep timer of the system is 10 min"},
        {"timer not known",
         heldWait(30),
         {},
         {O::LetsGoIn{30, O::SleepTimerUnknown{}}},
         "sleep outlook: agent zumbrel lets go in 30 s, the sleep timer of the system is not known"},
        {"never sleeps",
         heldWait(30),
         {.sleepTimerMinutes = 0},
         {O::LetsGoIn{30, O::NeverSleeps{}}},
         "sleep outlook: agent zumbrel lets go in 30 s, the system never sleeps on this power source"},
        {"another app holds",
         heldWait(30),
         {.sleepTimerMinutes = 10, .otherAppHolds = true},
         {O::LetsGoIn{30, O::AnotherAppHolds{}}},
         "sleep outlook: agent zumbrel lets go in 30 s, another app keeps the computer awake"},
        {"lid closed on battery with the flag",
         heldWait(45),
         lidClosedWithFlag,
         {O::MacSleepsIn{45}},
         "sleep outlook: the computer sleeps in 45 s"},
        {"flag in use but the decision's lid flag off",
         heldWait(45, false),
         lidClosedWithFlag,
         {O::LetsGoIn{45, O::SleepTimer{10}}},
         "sleep outlook: agent zumbrel lets go in 45 s, the sleep timer of the system is 10 min"},
        {"an agent works: no wait end", working, timer10, {}, "sleep outlook: nothing said"},
        {"not held", notHeld, timer10, {}, "sleep outlook: nothing said"},
        {"the wait has run out", heldWait(0), timer10, {}, "sleep outlook: nothing said"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outlook = SleepOutlook::of(c.decision, c.mac, now);
        EXPECT_EQ(outlook.value.index(), c.expected.value.index());
        if (const auto* letsGo = std::get_if<O::LetsGoIn>(&outlook.value)) {
            // Adding 90.4 to a date of this size and taking the date away again loses some
            // precision, as doubles near 1.76 billion are about 0.00000024 apart. Hence the
            // tolerance. 90.5 comes through exactly, so its row does test rounding of a half.
            EXPECT_NEAR(letsGo->seconds, std::get<O::LetsGoIn>(c.expected.value).seconds, 1e-6);
            EXPECT_EQ(letsGo->then, std::get<O::LetsGoIn>(c.expected.value).then);
        }
        if (const auto* sleeps = std::get_if<O::MacSleepsIn>(&outlook.value)) {
            EXPECT_NEAR(sleeps->seconds, std::get<O::MacSleepsIn>(c.expected.value).seconds, 1e-6);
        }
        EXPECT_EQ(outlook.logLine(), c.line);
    }
}

TEST(SleepReason, ReasonsFromSnapshots) {
    using R = SleepReason;
    // The base has the lid closed on battery with helper and setting both in place, so a working
    // headline gives no reason until a field is changed.
    const auto snapshot = [](HoldHeadline headline) {
        return SleepSnapshot{.at = now,
                             .headline = std::move(headline),
                             .agentActive = true,
                             .lidClosed = true,
                             .onBattery = true,
                             .helperSetUp = true,
                             .lidClosedWanted = true,
                             .waitingHold = 300};
    };
    const auto working = HoldHeadline::working(HoldSubject::one("Claude Code"));
    auto settingOff = snapshot(working);
    settingOff.lidClosedWanted = false;
    // Helper and setting are both off here, and the expected reason is the missing helper, so that
    // check goes before the one for the setting.
    auto noHelper = snapshot(working);
    noHelper.helperSetUp = false;
    noHelper.lidClosedWanted = false;
    auto lidOpen = snapshot(working);
    lidOpen.lidClosed = false;
    // Built from noHelper, which has a reason of its own, so only the power source can account for
    // the empty result.
    auto onPower = noHelper;
    onPower.onBattery = false;
    // A low battery would be a reason by itself; with no agent active it must not be given.
    auto inactive = snapshot(HoldHeadline::safetyStop(SafetyStop::batteryLow(20)));
    inactive.agentActive = false;
    struct Case {
        const char* name;
        SleepSnapshot snapshot;
        std::optional<SleepReason> expected;
    };
    // Low battery and weak charger share one reason and keep their percentage. Waiting too long
    // carries the headline's subject and the 300 from waitingHold. Idle and switched off give
    // none, even with the lid closed on battery.
    const Case cases[] = {
        {"battery low", snapshot(HoldHeadline::safetyStop(SafetyStop::batteryLow(19))), R{R::Battery{19}}},
        {"weak charger", snapshot(HoldHeadline::safetyStop(SafetyStop::weakCharger(33))), R{R::Battery{33}}},
        {"too hot", snapshot(HoldHeadline::safetyStop(SafetyStop::tooHot())), R{R::TooHot{}}},
        {"paused", snapshot(HoldHeadline::paused(now + 60)), R{R::Paused{}}},
        {"waited too long", snapshot(HoldHeadline::waitingReleased(HoldSubject::many(2))),
         R{R::WaitedTooLong{HoldSubject::many(2), 300}}},
        {"idle", snapshot(HoldHeadline::idle(HoldSubject::one("Codex"))), std::nullopt},
        {"switched off", snapshot(HoldHeadline::switchedOff()), std::nullopt},
        {"held, helper set up, setting on", snapshot(working), std::nullopt},
        {"held, lid setting off", settingOff, R{R::LidClosedSettingOff{}}},
        {"held, no helper", noHelper, R{R::LidClosedNoHelper{}}},
        {"held, lid open", lidOpen, std::nullopt},
        {"held, on power", onPower, std::nullopt},
        {"no agent active", inactive, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SleepReason::reason(c.snapshot), c.expected);
    }
}

} // namespace
} // namespace velkaro
