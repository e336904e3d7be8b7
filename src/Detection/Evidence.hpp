#pragma once

#include "Detection/AgentDefinition.hpp"
#include "Detection/NameCoded.hpp"
#include "Detection/ReportedState.hpp"
#include "Platform/Clocks.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {

// A dated statement of state from one of the agent's own files.
struct StateReport {
    enum class Source {
        claudeSessionFile,
        claudeJobState,
        claudeTranscript,
        codexRollout,
        cursorTranscript,
        fileActivity
    };

    ReportedState state = ReportedState::idle;
    std::optional<Date> since; // when the stated state (the current turn) began, when the source tells it
    Date observedAt = 0;       // when the statement was made or last seen
    Source source = Source::claudeSessionFile;
    std::optional<std::string> detail; // a short free text of the reader
    bool turnEnded = false;
    bool failed = false; // the turn ended in an error

    bool operator==(const StateReport&) const = default;
};

template <> struct NameTable<StateReport::Source> {
    static constexpr std::string_view typeName = "Source";
    static constexpr std::array<std::pair<StateReport::Source, std::string_view>, 6> entries{{
        {StateReport::Source::claudeSessionFile, "claudeSession"},
        {StateReport::Source::claudeJobState, "claudeJob"},
        {StateReport::Source::claudeTranscript, "claudeTranscript"},
        {StateReport::Source::codexRollout, "codexRollout"},
        {StateReport::Source::cursorTranscript, "cursorTranscript"},
        {StateReport::Source::fileActivity, "fileActivity"},
    }};
};

// What one sample saw of one agent process (the root process of an agent instance).
struct AgentEvidence {
    std::string agentID; // the catalog id, or "user:" and the name
    std::string displayName;
    AgentDefinition::Level level = AgentDefinition::Level::activity;
    AgentDefinition::Kind kind = AgentDefinition::Kind::cli;
    AgentRole role = AgentRole::session;
    std::int32_t pid = 0;
    double startTime = 0;                // seconds since 1970; with `pid` the process identity
    std::optional<StateReport> reported; // newest statement of the agent's own files
    std::int64_t backgroundJobsWorking = 0;
    std::int64_t childCommands = 0;
    std::int64_t busyChildCommands = 0; // child commands that used the processor steadily
    double subtreeCPUSeconds = 0;       // since the previous sample
    double sampleInterval = 0;          // seconds since the previous sample; 0 on the first and after a gap
    std::optional<std::uint64_t> energyNanojoules;
    std::optional<std::uint64_t> logicalWriteBytes;
    std::optional<Date> fileActivityAt; // newest modification of the watched activity files
    bool ownsSleepAssertion = false;
    bool hasLiveSession = false;
    std::optional<ReportedState> hookState;
    std::optional<Date> hookStateAt;
    bool hookStateBySession = false; // summarised from the sessions one by one

    [[nodiscard]] ProcessIdentity identity() const { return {pid, startTime}; }
    bool operator==(const AgentEvidence&) const = default;
};

// The power, lid, heat and remote-access situation of a sample.
struct FrameContext {
    bool onBattery = false;
    std::optional<std::int64_t> batteryPercent;
    bool lidClosed = false;
    std::int64_t thermalState = 0; // 0 nominal, 1 fair, 2 serious, 3 critical
    bool remoteAccessDetected = false;
    bool charging = false;

    bool operator==(const FrameContext&) const = default;
};

// Everything one sample saw.
struct EvidenceFrame {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    Date at = 0;                       // the sample time: the "now" of every rule that reads the frame
    std::optional<double> awake;       // seconds on the clock that stops during sleep, taken with `at`
    std::vector<AgentEvidence> agents; // in the order the collector found the instances
    FrameContext context;

    bool operator==(const EvidenceFrame&) const = default;
};

} // namespace velkaro
