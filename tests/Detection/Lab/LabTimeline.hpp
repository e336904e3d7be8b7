#pragma once

#include "Detection/Lab/LabFormat.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Recordings written by hand for the replay and scoring tests: agents whose hook records
// state their state afresh at every sample, so the verdict rules read exactly that state.
namespace velkaro::testing {

constexpr Date labStart = 1'760'000'000;

struct LabAgent {
    std::string id = "claude";
    std::string name = "Claude Code";
    std::int32_t pid = 100;
    AgentDefinition::Level level = AgentDefinition::Level::state;
    AgentDefinition::Kind kind = AgentDefinition::Kind::cli;
    double startTime = labStart - 3600;
};

// The evidence of `agent` at `at` with a fresh hook record of `state`; none: no hook record.
inline AgentEvidence evidence(const LabAgent& agent, std::optional<ReportedState> state, Date at) {
    AgentEvidence e;
    e.agentID = agent.id;
    e.displayName = agent.name;
    e.level = agent.level;
    e.kind = agent.kind;
    e.pid = agent.pid;
    e.startTime = agent.startTime;
    if (state) {
        e.hookState = *state;
        e.hookStateAt = at;
    }
    return e;
}

// Adds samples at `labStart + offset` for offsets from `from` to `to` (inclusive) every
// `every` seconds, the awake clock running with the wall clock; `agents` gives the
// evidence of each sample from its time.
inline void addSamples(LabRecording& recording, double from, double to, double every,
                       const std::function<std::vector<AgentEvidence>(Date)>& agents) {
    for (double offset = from; offset <= to + 1e-9; offset += every) {
        EvidenceFrame frame;
        frame.at = labStart + offset;
        frame.awake = 10'000 + offset;
        frame.agents = agents(frame.at);
        recording.samples.push_back(
            LabSample{.frame = std::move(frame), .verdicts = {}, .hold = std::nullopt, .ms = std::nullopt});
    }
}

inline LabMark labMark(double offset, std::string agent, LabTruth truth) {
    return LabMark{.at = labStart + offset, .agent = std::move(agent), .truth = truth, .note = std::nullopt};
}

} // namespace velkaro::testing
