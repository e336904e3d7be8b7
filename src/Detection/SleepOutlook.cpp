/*
 * Predicts what follows when a held wait runs out, and explains afterwards why the machine slept.
 * The outlook is a variant chosen once from the decision and the machine's state; the sentence and
 * the log line both just read that variant. The reason is derived separately, from a snapshot
 * whose headline kind selects the explanation.
 */
#include "Detection/SleepOutlook.hpp"

#include "Detection/HumaneDuration.hpp"

#include <cmath>
#include <cstdio>

namespace velkaro {
namespace {

std::string wholeSeconds(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", std::llround(seconds));
    return buffer;
}

// Has one overload for each alternative of `Afterwards`; std::visit does not compile if one is
// missing.
struct AfterwardsText {
    std::string operator()(const SleepOutlook::SleepTimer& timer) const {
        return "the sleep timer of the system is " + std::to_string(timer.minutes) + " min";
    }
    std::string operator()(const SleepOutlook::SleepTimerUnknown&) const {
        return "the sleep timer of the system is not known";
    }
    std::string operator()(const SleepOutlook::NeverSleeps&) const {
        return "the system never sleeps on this power source";
    }
    std::string operator()(const SleepOutlook::AnotherAppHolds&) const {
        return "another app keeps the computer awake";
    }
};

} // namespace

SleepOutlook SleepOutlook::of(const HoldDecision& decision, const MacSleepState& mac, Date now) {
    if (!decision.hold || !decision.waitingEnds) return {};
    const double left = *decision.waitingEnds - now;
    // Written as a negation so that NaN is refused along with zero and negative times. A wait
    // ending at 1000 with `now` at 820 leaves 180 s.
    if (!(left > 0)) return {};
    // Comes first because these four conditions together mean sleep at the moment of letting go,
    // whatever the idle timer or another app says.
    if (mac.lidClosed && mac.onBattery && mac.flagInUse && decision.lidClosedFlag) return {MacSleepsIn{left}};
    // Outranks the timer cases, so a known sleep timer is not mentioned while another app holds
    // the machine awake.
    if (mac.otherAppHolds) return {LetsGoIn{left, AnotherAppHolds{}}};
    if (!mac.sleepTimerMinutes) return {LetsGoIn{left, SleepTimerUnknown{}}};
    // Zero has to be singled out before the general case, or it would read as a timer of 0
    // minutes.
    if (*mac.sleepTimerMinutes == 0) return {LetsGoIn{left, NeverSleeps{}}};
    return {LetsGoIn{left, SleepTimer{*mac.sleepTimerMinutes}}};
}

std::optional<std::string> SleepOutlook::sentence() const {
    if (const auto* sleeps = std::get_if<MacSleepsIn>(&value))
        return "Your computer sleeps in " + HumaneDuration::timeLeft(sleeps->seconds);
    if (const auto* letsGo = std::get_if<LetsGoIn>(&value))
        return "agent zumbrel keeps your computer awake for " + HumaneDuration::moreTime(letsGo->seconds);
    return std::nullopt;
}

std::string SleepOutlook::logLine() const {
    if (const auto* sleeps = std::get_if<MacSleepsIn>(&value))
        return "sleep outlook: the computer sleeps in " + wholeSeconds(sleeps->seconds) + " s";
    if (const auto* letsGo = std::get_if<LetsGoIn>(&value))
        return "sleep outlook: agent zumbrel lets go in " + wholeSeconds(letsGo->seconds) + " s, " +
               std::visit(AfterwardsText{}, letsGo->then);
    return "sleep outlook: nothing said";
}

std::optional<SleepReason> SleepReason::reason(const SleepSnapshot& snapshot) {
    if (!snapshot.agentActive) return std::nullopt;
    const HoldHeadline& headline = snapshot.headline;
    switch (headline.kind()) {
    case HoldHeadline::Kind::safetyStop: {
        // Relies on a headline of this kind carrying a stop, as the dereference is unchecked; the
        // same goes for the subject of a released wait below.
        const SafetyStop stop = *headline.stop();
        // A stop with a percentage is a battery stop; one without is reported as heat.
        if (const auto percent = stop.percent()) return SleepReason{Battery{*percent}};
        return SleepReason{TooHot{}};
    }
    case HoldHeadline::Kind::paused:
        return SleepReason{Paused{}};
    case HoldHeadline::Kind::waitingReleased:
        return SleepReason{WaitedTooLong{*headline.subject(), snapshot.waitingHold}};
    case HoldHeadline::Kind::idle:
    case HoldHeadline::Kind::noAgents:
    case HoldHeadline::Kind::switchedOff:
        return std::nullopt;
    // The remaining kinds leave the switch and go on to the lid checks.
    default:
        break;
    }
    // A headline that kept the machine awake: only a closed lid on battery explains the sleep.
    if (!snapshot.lidClosed || !snapshot.onBattery) return std::nullopt;
    // Tested before the setting, so when both the helper and the setting are missing, the helper
    // is the reason given.
    if (!snapshot.helperSetUp) return SleepReason{LidClosedNoHelper{}};
    if (!snapshot.lidClosedWanted) return SleepReason{LidClosedSettingOff{}};
    return std::nullopt;
}

} // namespace velkaro
