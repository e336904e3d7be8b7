#pragma once

#include "Detection/AgentMemory.hpp"
#include "Detection/DetectionSettings.hpp"
#include "Detection/Evidence.hpp"
#include "Detection/Verdict.hpp"

#include <optional>
#include <vector>

// The verdict rules: one frame and the memory carried from earlier samples in, one reading
// per agent process and the new memory out. No state of their own; "now" is the frame's
// `at` throughout.
namespace velkaro::VerdictRules {

// A hook stamp more than this many seconds after now lies ahead and is ignored.
inline constexpr double hookStampTolerance = 5;
// A hook record older than this is stale.
inline constexpr double hookFreshness = 60;
// How long a stale working record of an agent that hooks only through a plug-in counts.
inline constexpr double staleHookWorkLimit = 1800;
// A session report counts while it was present in a sample at most this long ago.
inline constexpr double reportFreshness = 10;
// Cursor approval signs that lasted this long are a prompt waiting for the user.
inline constexpr double approvalDelay = 15;
// Processor samples are kept and judged over this window, in buckets of `cpuBucket`.
inline constexpr double cpuWindow = 30;
inline constexpr double cpuBucket = 5;
// A bucket is busy from this share of one core on.
inline constexpr double busyCPUShare = 0.02;

struct Readings {
    std::vector<AgentReading> readings; // one per agent of the frame, in frame order
    AgentMemoryMap memory;              // exactly the identities of the frame's agents

    bool operator==(const Readings&) const = default;
};

// The entry point, once per applied sample.
[[nodiscard]] Readings readings(const EvidenceFrame& frame, const AgentMemoryMap& memory,
                                const DetectionSettings& settings);

// The one memory update per sample, for every agent whatever its rule.
void note(const AgentEvidence& e, AgentMemory& memory, const DetectionSettings& settings, Date now);

// The newest session-file write: the later of the watched files' time and a file-activity
// report's time; absent before the process started; never after now.
[[nodiscard]] std::optional<Date> fileWrite(const AgentEvidence& e, Date now);
// The session-type report of the evidence; file-activity reports are not.
[[nodiscard]] std::optional<StateReport> stateReport(const AgentEvidence& e);

void noteHookWait(const AgentEvidence& e, AgentMemory& memory, const DetectionSettings& settings, Date now);
void noteHookWork(const AgentEvidence& e, AgentMemory& memory, Date now);
void noteHookIdle(const AgentEvidence& e, AgentMemory& memory, Date now);

// What the session files state, when their report was present in a recent sample.
[[nodiscard]] std::optional<ReportedState> reportedState(const AgentMemory& memory,
                                                         const DetectionSettings& settings, Date now);
// What the agent states, hooks and session files combined.
[[nodiscard]] std::optional<ReportedState> statedState(const AgentEvidence& e, const AgentMemory& memory,
                                                       const DetectionSettings& settings, Date now);
// The agent's current turn; none for an agent with a rule of the user.
[[nodiscard]] std::optional<AgentTurn> turn(const AgentEvidence& e, const AgentMemory& memory,
                                            const DetectionSettings& settings, Date now);

// Activity inference, for agents that state nothing.
void noteCPU(const AgentEvidence& e, AgentMemory& memory, Date now);
// Three or more of the six 5-second buckets of the last 30 s used at least 2 % of a core.
[[nodiscard]] bool hasSteadyCPU(const std::vector<AgentMemory::CPUSample>& samples, Date now);
void noteWeakOnly(AgentMemory& memory, bool statesWork, const DetectionSettings& settings, Date now);
[[nodiscard]] AgentVerdict inferredVerdict(const AgentEvidence& e, const AgentMemory& memory,
                                           const DetectionSettings& settings, Date now);

} // namespace velkaro::VerdictRules

// Cursor's desktop application shows an approval prompt as a transcript turn that stays
// open while nothing runs. Every function answers false for other agents.
namespace velkaro::CursorApprovalRule {

inline constexpr std::string_view agentID = "cursor-desktop";
// A stop more than this long before the last transcript write does not end the turn.
inline constexpr double stopTolerance = 15;

[[nodiscard]] bool signs(const AgentEvidence& e);
[[nodiscard]] bool endedByStopHook(const AgentEvidence& e);
[[nodiscard]] bool stopEnds(std::optional<Date> turnSince, std::optional<Date> lastWrite, Date stop);

} // namespace velkaro::CursorApprovalRule
