#pragma once

#include "Detection/DetectionSettings.hpp"
#include "Detection/Evidence.hpp"
#include "Detection/HoldSubject.hpp"
#include "Detection/ProcessInfo.hpp"
#include "Detection/Verdict.hpp"
#include "Models/AwakeMode.hpp"
#include "Platform/Clocks.hpp"
#include "Power/SafetyStop.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace velkaro {

// Why one agent process holds the machine awake.
enum class HoldCause { working, waitingForUser, finishedRecently, open };

// One reading with its hold; no cause: it holds nothing.
struct AgentHold {
    AgentReading reading;
    std::optional<HoldCause> cause{};
    bool operator==(const AgentHold&) const = default;
};

// The hold policy's memory per agent process.
struct PolicyMemory {
    struct Instance {
        std::optional<Date> lastWorkingAt; // the last sample whose verdict was working
        std::optional<Date> waitingSince;  // the first sample of the current run of waiting verdicts
        bool operator==(const Instance&) const = default;
    };
    std::unordered_map<ProcessIdentity, Instance> instances;

    // Both dates of every instance moved forward by `gap` seconds (absent ones stay absent),
    // so that durations measured from them leave out time nobody observed.
    [[nodiscard]] PolicyMemory shifted(double gap) const;

    bool operator==(const PolicyMemory&) const = default;
};

// Why the machine is or is not held awake, in one phrase.
class HoldHeadline {
  public:
    enum class Kind {
        working,          // subject
        waitingHeld,      // subject
        finishedRecently, // subject
        open,             // subject
        reachable,        // until
        idle,             // subject
        waitingReleased,  // subject
        safetyStop,       // stop
        paused,           // until
        alwaysOn,
        remoteAccess,
        noAgents,
        switchedOff,
    };

    HoldHeadline() = default; // noAgents

    [[nodiscard]] static HoldHeadline working(HoldSubject subject) {
        return {Kind::working, std::move(subject)};
    }
    [[nodiscard]] static HoldHeadline waitingHeld(HoldSubject subject) {
        return {Kind::waitingHeld, std::move(subject)};
    }
    [[nodiscard]] static HoldHeadline finishedRecently(HoldSubject subject) {
        return {Kind::finishedRecently, std::move(subject)};
    }
    [[nodiscard]] static HoldHeadline open(HoldSubject subject) { return {Kind::open, std::move(subject)}; }
    [[nodiscard]] static HoldHeadline reachable(Date until) { return {Kind::reachable, until}; }
    [[nodiscard]] static HoldHeadline idle(HoldSubject subject) { return {Kind::idle, std::move(subject)}; }
    [[nodiscard]] static HoldHeadline waitingReleased(HoldSubject subject) {
        return {Kind::waitingReleased, std::move(subject)};
    }
    [[nodiscard]] static HoldHeadline safetyStop(SafetyStop stop) { return {Kind::safetyStop, stop}; }
    [[nodiscard]] static HoldHeadline paused(Date until) { return {Kind::paused, until}; }
    [[nodiscard]] static HoldHeadline alwaysOn() { return {Kind::alwaysOn, std::monostate{}}; }
    [[nodiscard]] static HoldHeadline remoteAccess() { return {Kind::remoteAccess, std::monostate{}}; }
    [[nodiscard]] static HoldHeadline noAgents() { return {}; }
    [[nodiscard]] static HoldHeadline switchedOff() { return {Kind::switchedOff, std::monostate{}}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The subject of working, waitingHeld, finishedRecently, open, idle and waitingReleased.
    [[nodiscard]] const HoldSubject* subject() const { return std::get_if<HoldSubject>(&payload_); }
    // The end of reachable and paused.
    [[nodiscard]] std::optional<Date> until() const;
    // The stop of safetyStop.
    [[nodiscard]] std::optional<SafetyStop> stop() const;

    [[nodiscard]] bool keepsAwake() const;
    // Why the machine is kept awake ("Claude Code is working", "always on"); nothing for the
    // headlines that do not keep it awake.
    [[nodiscard]] std::optional<std::string> awakeReason() const;
    // The one-line text for the log and the lab ("Awake: 2 agents are working").
    [[nodiscard]] std::string text() const;

    bool operator==(const HoldHeadline&) const = default;

  private:
    using Payload = std::variant<std::monostate, HoldSubject, Date, SafetyStop>;
    HoldHeadline(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_ = Kind::noAgents;
    Payload payload_;
};

struct HoldDecision {
    bool hold = false;          // the machine is to be held awake
    bool lidClosedFlag = false; // and to stay awake with the lid closed on battery
    HoldHeadline headline{};
    std::vector<AgentHold> perAgent{}; // one per reading, in reading order
    std::optional<Date> waitingEnds{}; // when held only for agents waiting for the user: when that runs out
    bool operator==(const HoldDecision&) const = default;
};

// Turns one sample's readings and the user's modes into a hold decision. Pure: the
// memory goes in and comes out, and the time is an input.
namespace HoldPolicy {

struct Inputs {
    AwakeMode mode = AwakeMode::agentWorking;
    bool enabled = true; // the master switch
    std::optional<Date> pausedUntil{};
    std::optional<Date> reachableUntil{};
    DetectionSettings settings{};
    std::optional<SafetyStop> safety{};
    FrameContext context{};
    bool mayHold = true; // from the wake gate: whether a hold may be taken now
    Date now = 0;
};

struct Result {
    HoldDecision decision;
    PolicyMemory memory;
    bool operator==(const Result&) const = default;
};

// The decision, in order: remember; a cause per reading; a safety stop, the switch off or
// a running pause end it there with nothing held; else the headline of the holds; the
// wake gate may refuse the hold; the lid-closed flag; the end of a held wait.
[[nodiscard]] Result decide(const std::vector<AgentReading>& readings, const PolicyMemory& memory,
                            const Inputs& inputs);

// The new memory: readings of ignored agents get no instance, processes not among the
// readings are forgotten; working sets `lastWorkingAt` and clears the wait, waiting keeps
// or starts `waitingSince`, idle clears it.
[[nodiscard]] PolicyMemory remember(const std::vector<AgentReading>& readings, const PolicyMemory& memory,
                                    const DetectionSettings& settings, Date now);

// The headline of a decision that is not stopped, switched off or paused.
// `reachableUntil` is the stay-reachable end only while it runs.
[[nodiscard]] HoldHeadline headline(const std::vector<AgentHold>& holds, AwakeMode mode,
                                    std::optional<Date> reachableUntil, const DetectionSettings& settings,
                                    const FrameContext& context);

// waitingReleased, idle or noAgents, from the verdicts of the agents that are not ignored.
[[nodiscard]] HoldHeadline restHeadline(const std::vector<AgentHold>& holds,
                                        const DetectionSettings& settings);

// When the machine is held only for waiting agents: the latest end of their waits
// (for a `state` agent, no earlier than the end of its finished-recently hold).
[[nodiscard]] std::optional<Date> waitingEnds(const std::vector<AgentHold>& holds, const PolicyMemory& memory,
                                              const DetectionSettings& settings);

} // namespace HoldPolicy

} // namespace velkaro
