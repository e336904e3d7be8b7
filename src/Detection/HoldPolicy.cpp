/*
 * Turns one sample of agent readings into a decision whether the machine stays awake, with a
 * one-line reason. decide() first folds the readings into a new memory and then asks causeOf()
 * about each reading against that memory. A safety stop, the master switch and a running pause are
 * checked next, and each ends the decision with nothing held. Otherwise the causes are reduced to
 * one headline, which alone says whether to hold. No state is kept here: the caller has to pass
 * the returned memory into the next call, or the wait and finish times are lost.
 */
#include "Detection/HoldPolicy.hpp"

#include "Wording/Wording.hpp"

#include <algorithm>
#include <array>

namespace velkaro {
namespace {

bool ignored(const AgentReading& reading, const DetectionSettings& settings) {
    return settings.rule(reading.agentID) == AgentRule::ignore;
}

// Tries the causes in a fixed order and returns the first that fits. Both timed causes end exactly
// at their limit: with waitingHold 300 and waitingSince 1000, the hold exists at 1299 and is gone
// at 1300. An agent whose wait has run out can still fall through to finishedRecently or open.
std::optional<HoldCause> causeOf(const AgentReading& reading, const PolicyMemory& memory, AwakeMode mode,
                                 const DetectionSettings& settings, Date now) {
    // remember() gives ignored agents no instance, so this lookup is what keeps them from holding
    // the machine, even while they work.
    const auto found = memory.instances.find(reading.identity);
    if (found == memory.instances.end()) return std::nullopt;
    const auto& instance = found->second;
    const ReportedState state = reading.verdict.state;
    if (state == ReportedState::working) return HoldCause::working;
    if (state == ReportedState::waitingForUser && instance.waitingSince &&
        now - *instance.waitingSince < settings.waitingHold)
        return HoldCause::waitingForUser;
    if (reading.level == AgentDefinition::Level::state && instance.lastWorkingAt &&
        now - *instance.lastWorkingAt < settings.releaseAfterState)
        return HoldCause::finishedRecently;
    if (mode == AwakeMode::agentOpen) {
        // A cli agent counts as open by its reading alone; another kind also needs a live session.
        if (reading.kind == AgentDefinition::Kind::cli || reading.hasLiveSession) return HoldCause::open;
    }
    return std::nullopt;
}

// The display names of the holds with `cause`, in hold order, as a subject.
std::optional<HoldSubject> subjectOf(const std::vector<AgentHold>& holds, HoldCause cause) {
    std::vector<std::string> names;
    for (const auto& hold : holds)
        if (hold.cause == cause) names.push_back(hold.reading.displayName);
    return HoldSubject::of(names);
}

// Asked twice per decision: headline() uses it as the last reason to hold, and decide() uses it to
// leave out the end of a wait that would not let the machine sleep.
bool remoteAccessHolds(const DetectionSettings& settings, const FrameContext& context) {
    return settings.stayAwakeForRemoteAccess && context.remoteAccessDetected && !context.onBattery;
}

// An end equal to the current time has already passed: end 500 at time 500 gives nothing.
std::optional<Date> runningEnd(std::optional<Date> end, Date now) {
    if (end && now < *end) return end;
    return std::nullopt;
}

// Clears the causes but keeps the readings, so perAgent still lists every agent while agreeing
// that none of them holds anything.
HoldDecision stopped(HoldHeadline headline, std::vector<AgentHold> holds) {
    for (auto& hold : holds)
        hold.cause.reset();
    return HoldDecision{.hold = false,
                        .lidClosedFlag = false,
                        .headline = std::move(headline),
                        .perAgent = std::move(holds),
                        .waitingEnds = std::nullopt};
}

} // namespace

// With a gap of 60, a lastWorkingAt of 1000 becomes 1060, so at 1100 the agent counts as finished
// 40 seconds ago instead of 100.
PolicyMemory PolicyMemory::shifted(double gap) const {
    PolicyMemory moved = *this;
    for (auto& [identity, instance] : moved.instances) {
        if (instance.lastWorkingAt) *instance.lastWorkingAt += gap;
        if (instance.waitingSince) *instance.waitingSince += gap;
    }
    return moved;
}

std::optional<Date> HoldHeadline::until() const {
    if (const auto* date = std::get_if<Date>(&payload_)) return *date;
    return std::nullopt;
}

std::optional<SafetyStop> HoldHeadline::stop() const {
    if (const auto* safety = std::get_if<SafetyStop>(&payload_)) return *safety;
    return std::nullopt;
}

// decide() takes its hold flag from this answer, so a new kind has to be sorted here. It must also
// agree with awakeReason(), which gives a reason for exactly the kinds that return true.
bool HoldHeadline::keepsAwake() const {
    switch (kind_) {
    case Kind::working:
    case Kind::waitingHeld:
    case Kind::finishedRecently:
    case Kind::open:
    case Kind::reachable:
    case Kind::alwaysOn:
    case Kind::remoteAccess:
        return true;
    case Kind::idle:
    case Kind::waitingReleased:
    case Kind::safetyStop:
    case Kind::paused:
    case Kind::noAgents:
    case Kind::switchedOff:
        return false;
    }
    return false;
}

// subject() is dereferenced unchecked because the factories of these four kinds store a
// HoldSubject in the payload.
std::optional<std::string> HoldHeadline::awakeReason() const {
    switch (kind_) {
    case Kind::working:
        return subject()->phrase("is working", "are working");
    case Kind::waitingHeld:
        return subject()->phrase("is waiting for you", "are waiting for you");
    case Kind::finishedRecently:
        return subject()->phrase("finished a moment ago", "finished a moment ago");
    case Kind::open:
        return subject()->phrase("is open", "are open");
    case Kind::reachable:
        return "stays reachable";
    case Kind::alwaysOn:
        return "always on";
    case Kind::remoteAccess:
        return "reachable while plugged in";
    default:
        return std::nullopt;
    }
}

std::string HoldHeadline::text() const {
    // Every kind that keeps the machine awake is answered here, so the switch below handles only
    // the resting ones.
    if (const auto reason = awakeReason()) return "Awake: " + *reason;
    switch (kind_) {
    case Kind::idle: {
        if (const auto* one = std::get_if<HoldSubject::One>(&subject()->who))
            return "Computer can sleep: " + one->name + " is idle";
        return "Computer can sleep: all agents are idle";
    }
    case Kind::waitingReleased:
        return "Computer can sleep: " + subject()->phrase("is waiting for you", "are waiting for you");
    case Kind::safetyStop: {
        // The safetyStop factory stores the stop, so it is present here. The two battery kinds
        // also read percent() unchecked, so such a stop has to carry one.
        const SafetyStop safety = *stop();
        switch (safety.kind()) {
        case SafetyStop::Kind::batteryLow:
            return "Sleeping allowed: battery at " + Wording::percent(*safety.percent());
        case SafetyStop::Kind::weakCharger:
            return "Sleeping allowed: weak charger, battery at " + Wording::percent(*safety.percent());
        case SafetyStop::Kind::tooHot:
            return "Sleeping allowed: the computer is too hot";
        }
        return {};
    }
    case Kind::paused:
        return "Computer can sleep: agent zumbrel is paused";
    case Kind::noAgents:
        return "Computer can sleep: no agent is open";
    case Kind::switchedOff:
        return "Computer can sleep: agent zumbrel is off";
    default:
        return {};
    }
}

// Builds the memory from empty instead of editing the old one, which is how ended processes drop
// out. If two readings share an identity, both start from the old instance and the later one wins.
PolicyMemory HoldPolicy::remember(const std::vector<AgentReading>& readings, const PolicyMemory& memory,
                                  const DetectionSettings& settings, Date now) {
    PolicyMemory remembered;
    for (const auto& reading : readings) {
        if (ignored(reading, settings)) continue;
        const auto old = memory.instances.find(reading.identity);
        PolicyMemory::Instance instance =
            old == memory.instances.end() ? PolicyMemory::Instance{} : old->second;
        switch (reading.verdict.state) {
        case ReportedState::working:
            instance.lastWorkingAt = now;
            instance.waitingSince.reset();
            break;
        case ReportedState::waitingForUser:
            // Only the first waiting sample sets the date: waiting at 100, 110 and 120 leaves it
            // at 100. Setting it each time would restart the wait hold with every sample, and it
            // would never run out.
            if (!instance.waitingSince) instance.waitingSince = now;
            break;
        case ReportedState::idle:
            // lastWorkingAt stays, because the finished-recently hold is measured from it.
            instance.waitingSince.reset();
            break;
        }
        remembered.instances.insert_or_assign(reading.identity, instance);
    }
    return remembered;
}

// The first match wins and its subject counts only the holds with that cause: two working agents
// and one waiting give "2 agents are working". Mode always comes before all of them and needs no
// readings.
HoldHeadline HoldPolicy::headline(const std::vector<AgentHold>& holds, AwakeMode mode,
                                  std::optional<Date> reachableUntil, const DetectionSettings& settings,
                                  const FrameContext& context) {
    if (mode == AwakeMode::always) return HoldHeadline::alwaysOn();
    if (auto subject = subjectOf(holds, HoldCause::working))
        return HoldHeadline::working(std::move(*subject));
    if (auto subject = subjectOf(holds, HoldCause::waitingForUser))
        return HoldHeadline::waitingHeld(std::move(*subject));
    if (auto subject = subjectOf(holds, HoldCause::finishedRecently))
        return HoldHeadline::finishedRecently(std::move(*subject));
    if (auto subject = subjectOf(holds, HoldCause::open)) return HoldHeadline::open(std::move(*subject));
    if (reachableUntil) return HoldHeadline::reachable(*reachableUntil);
    if (remoteAccessHolds(settings, context)) return HoldHeadline::remoteAccess();
    return restHeadline(holds, settings);
}

// Goes by verdicts instead of causes, because decide() also calls it when a hold was refused and
// the causes are still set. A single waiting agent is enough for waitingReleased, and the others
// are then left out of the subject.
HoldHeadline HoldPolicy::restHeadline(const std::vector<AgentHold>& holds,
                                      const DetectionSettings& settings) {
    std::vector<std::string> waiting;
    std::vector<std::string> present;
    for (const auto& hold : holds) {
        if (ignored(hold.reading, settings)) continue;
        if (hold.reading.verdict.state == ReportedState::waitingForUser)
            waiting.push_back(hold.reading.displayName);
        present.push_back(hold.reading.displayName);
    }
    if (auto subject = HoldSubject::of(waiting)) return HoldHeadline::waitingReleased(std::move(*subject));
    if (auto subject = HoldSubject::of(present)) return HoldHeadline::idle(std::move(*subject));
    return HoldHeadline::noAgents();
}

std::optional<Date> HoldPolicy::waitingEnds(const std::vector<AgentHold>& holds, const PolicyMemory& memory,
                                            const DetectionSettings& settings) {
    // Any other cause may outlast the waits, so no end can be given.
    if (std::ranges::any_of(holds, [](const AgentHold& hold) {
            return hold.cause && hold.cause != HoldCause::waitingForUser;
        }))
        return std::nullopt;
    std::optional<Date> latest;
    for (const auto& hold : holds) {
        // An absent cause also differs from waitingForUser, so agents that hold nothing are
        // skipped as well.
        if (hold.cause != HoldCause::waitingForUser) continue;
        const auto found = memory.instances.find(hold.reading.identity);
        if (found == memory.instances.end() || !found->second.waitingSince) continue;
        Date end = *found->second.waitingSince + settings.waitingHold;
        // causeOf() moves on to finishedRecently when the wait runs out. With waitingSince 1000,
        // waitingHold 300, lastWorkingAt 990 and releaseAfterState 400, the wait ends at 1300 but
        // the agent holds until 1390, so 1390 is the end.
        if (hold.reading.level == AgentDefinition::Level::state && found->second.lastWorkingAt)
            end = std::max(end, *found->second.lastWorkingAt + settings.releaseAfterState);
        latest = std::max(latest.value_or(end), end);
    }
    return latest;
}

HoldPolicy::Result HoldPolicy::decide(const std::vector<AgentReading>& readings, const PolicyMemory& memory,
                                      const Inputs& inputs) {
    const auto& settings = inputs.settings;
    // Remembering comes before every early return, so the dates stay current while the machine is
    // stopped, switched off or paused.
    Result result{.decision = {}, .memory = remember(readings, memory, settings, inputs.now)};

    std::vector<AgentHold> holds;
    holds.reserve(readings.size());
    // The causes need the new memory: a process seen for the first time has no instance in the old
    // one and would hold nothing in this sample.
    for (const auto& reading : readings)
        holds.push_back(
            AgentHold{reading, causeOf(reading, result.memory, inputs.mode, settings, inputs.now)});

    if (inputs.safety) {
        result.decision = stopped(HoldHeadline::safetyStop(*inputs.safety), std::move(holds));
        return result;
    }
    if (!inputs.enabled) {
        result.decision = stopped(HoldHeadline::switchedOff(), std::move(holds));
        return result;
    }
    if (inputs.pausedUntil && inputs.now < *inputs.pausedUntil) {
        result.decision = stopped(HoldHeadline::paused(*inputs.pausedUntil), std::move(holds));
        return result;
    }

    const auto reachableUntil = runningEnd(inputs.reachableUntil, inputs.now);
    HoldHeadline chosen = headline(holds, inputs.mode, reachableUntil, settings, inputs.context);
    // A refusal applies to every reason to hold, mode always included, and the headline then has
    // to be one that does not claim the machine is awake.
    if (chosen.keepsAwake() && !inputs.mayHold) {
        HoldHeadline rest = restHeadline(holds, settings); // before `holds` is handed over
        result.decision = stopped(std::move(rest), std::move(holds));
        return result;
    }

    auto& decision = result.decision;
    decision.hold = chosen.keepsAwake();
    decision.lidClosedFlag = decision.hold && settings.stayAwakeLidClosedOnBattery;
    // The end is given only where nothing else would hold the machine afterwards. In agentOpen
    // mode, for example, a waiting agent may go on holding as open. This has to run before the
    // holds are moved into the decision.
    if (inputs.mode == AwakeMode::agentWorking && !reachableUntil &&
        !remoteAccessHolds(settings, inputs.context))
        decision.waitingEnds = waitingEnds(holds, result.memory, settings);
    decision.headline = std::move(chosen);
    decision.perAgent = std::move(holds);
    return result;
}

} // namespace velkaro
