#pragma once

#include "Detection/DetectionSettings.hpp"
#include "Detection/HoldPolicy.hpp"
#include "Detection/Lab/LabFormat.hpp"
#include "Detection/Verdict.hpp"
#include "Models/AwakeMode.hpp"
#include "Platform/Clocks.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace velkaro {

// One recorded sample decided again by the rules of this build.
struct LabStep {
    Date at = 0;                        // the frame's time
    std::vector<AgentReading> readings; // in the order the verdict rules return them
    HoldDecision decision;

    bool operator==(const LabStep&) const = default;
};

// A step and the time up to which it stands: the next step's time, or for the last step
// its own time (a span of length zero).
struct LabSpan {
    const LabStep* step = nullptr;
    Date end = 0;

    [[nodiscard]] double length() const { return end - step->at; }
};

// Replays the frames of a recording through the verdict rules and the hold policy the
// detection engine uses, as if detection were on, nothing paused and nothing reachable.
// Pure: the live verdicts, hold and cost of the recording play no part, and every call
// starts from empty memories.
//
// A target is the "agent" text of a mark: "*" (every agent), an agent id, or an agent id,
// ":" and a process id.
namespace LabReplay {

// Settings passed in, else the header's, else the defaults.
[[nodiscard]] DetectionSettings settings(const LabRecording& recording,
                                         const std::optional<DetectionSettings>& settings);
// Mode passed in, else the header's when it names one, else `agentWorking`.
[[nodiscard]] AwakeMode mode(const LabRecording& recording, std::optional<AwakeMode> mode);

// One step per sample, in sample order.
[[nodiscard]] std::vector<LabStep> steps(const LabRecording& recording,
                                         const std::optional<DetectionSettings>& settings = std::nullopt,
                                         std::optional<AwakeMode> mode = std::nullopt);

// One span per step; they point into `steps`.
[[nodiscard]] std::vector<LabSpan> spans(const std::vector<LabStep>& steps);

// "*" matches every reading; "<id>:<pid>" with a 32-bit decimal pid after the last ":"
// matches that process of that agent; any other text matches the agent id as a whole.
[[nodiscard]] bool matches(const AgentReading& reading, std::string_view target);

// `gone` without a matching reading; else working before waiting before idle.
[[nodiscard]] LabTruth state(const LabStep& step, std::string_view target);

// Seconds a hold may go on after a mark of `truth` before it counts as wrong: the larger
// release time for "*", else the release time of the level of the target's first reading
// (`releaseAfterState` when none); at least `waitingHold` for a waiting mark.
[[nodiscard]] double allowedHold(LabTruth truth, std::string_view target, const std::vector<LabStep>& steps,
                                 const DetectionSettings& settings);

} // namespace LabReplay

} // namespace velkaro
