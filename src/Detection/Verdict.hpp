#pragma once

#include "Detection/AgentDefinition.hpp"
#include "Detection/AgentMemory.hpp"
#include "Detection/ReportedState.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velkaro {

// The why of a verdict. Reasons with a number carry it in `number`; the others keep it 0.
// Two reasons are equal only with equal numbers.
struct VerdictReason {
    enum class Kind {
        // with a number
        runningCommand,     // busy commands
        backgroundJob,      // working background jobs
        writingSessionFile, // seconds since the last session-file write
        workedRecently,     // seconds since the last strong sign
        noActivity,         // whole minutes without any sign
        onlyWeakSigns,      // whole minutes of the weak-evidence cap
        // without one
        reportsBusy,
        holdsSleepAssertion,
        cpuActivity,
        asksPermission,
        awaitsApproval,
        atPrompt,
        alwaysWorkingByRule,
        ignoredByRule,
    };

    Kind kind = Kind::atPrompt;
    std::int64_t number = 0;

    [[nodiscard]] static VerdictReason runningCommand(std::int64_t count) {
        return {Kind::runningCommand, count};
    }
    [[nodiscard]] static VerdictReason backgroundJob(std::int64_t count) {
        return {Kind::backgroundJob, count};
    }
    [[nodiscard]] static VerdictReason writingSessionFile(std::int64_t secondsAgo) {
        return {Kind::writingSessionFile, secondsAgo};
    }
    [[nodiscard]] static VerdictReason workedRecently(std::int64_t secondsAgo) {
        return {Kind::workedRecently, secondsAgo};
    }
    [[nodiscard]] static VerdictReason noActivity(std::int64_t minutes) {
        return {Kind::noActivity, minutes};
    }
    [[nodiscard]] static VerdictReason onlyWeakSigns(std::int64_t minutes) {
        return {Kind::onlyWeakSigns, minutes};
    }
    [[nodiscard]] static VerdictReason reportsBusy() { return {Kind::reportsBusy, 0}; }
    [[nodiscard]] static VerdictReason holdsSleepAssertion() { return {Kind::holdsSleepAssertion, 0}; }
    [[nodiscard]] static VerdictReason cpuActivity() { return {Kind::cpuActivity, 0}; }
    [[nodiscard]] static VerdictReason asksPermission() { return {Kind::asksPermission, 0}; }
    [[nodiscard]] static VerdictReason awaitsApproval() { return {Kind::awaitsApproval, 0}; }
    [[nodiscard]] static VerdictReason atPrompt() { return {Kind::atPrompt, 0}; }
    [[nodiscard]] static VerdictReason alwaysWorkingByRule() { return {Kind::alwaysWorkingByRule, 0}; }
    [[nodiscard]] static VerdictReason ignoredByRule() { return {Kind::ignoredByRule, 0}; }

    [[nodiscard]] bool hasNumber() const { return kind <= Kind::onlyWeakSigns; }
    // The case name ("reportsBusy").
    [[nodiscard]] std::string_view name() const;
    // The stable short form the lab writes: the case name, and for reasons with a number
    // ":" and the number ("runningCommand:2").
    [[nodiscard]] std::string code() const;
    // The panel's sentence ("Running 2 commands", "Wrote to its session a moment ago").
    [[nodiscard]] std::string text() const;

    bool operator==(const VerdictReason&) const = default;
};

struct AgentVerdict {
    enum class Confidence {
        reported,       // the agent or the user said so
        inferredStrong, // concluded from strong signs of work
        inferredWeak,   // concluded from processor use or the lack of any sign
    };

    ReportedState state = ReportedState::idle;
    Confidence confidence = Confidence::inferredWeak;
    VerdictReason reason;

    bool operator==(const AgentVerdict&) const = default;
};

// One agent process as the verdict rules read it in one sample.
struct AgentReading {
    std::string agentID;
    std::string displayName;
    AgentDefinition::Level level = AgentDefinition::Level::activity;
    AgentDefinition::Kind kind = AgentDefinition::Kind::cli;
    ProcessIdentity identity;
    bool hasLiveSession = false;
    AgentVerdict verdict;
    std::optional<AgentTurn> turn;

    bool operator==(const AgentReading&) const = default;
};

} // namespace velkaro
