#pragma once

#include "Detection/DetectionSettings.hpp"
#include "Detection/Lab/LabFormat.hpp"

#include <optional>
#include <string>
#include <vector>

// What the agent notifications would have done over a recording: the recording replayed
// through the current rules, its readings fed step by step into a fresh notice reducer
// with the recorded times as its clock, every switch on but "only when away", and keeping
// awake on.
namespace velkaro::LabNotices {

// "Agent notifications in the replay: <n> fired", then the lines, or "No session
// changed." when there are none; lines separated by line feeds, no final one.
[[nodiscard]] std::string report(const LabRecording& recording);

// Per step, each line led by the time since the first step ("%7.1f s"): the agent processes
// that appeared (not at the first step) or changed their turn or verdict, in reading order;
// those that disappeared; then the reducer's decisions as their log lines. `settings`
// replace the recording's; the mode is always the recording's.
[[nodiscard]] std::vector<std::string> lines(const LabRecording& recording,
                                             const std::optional<DetectionSettings>& settings = std::nullopt);

} // namespace velkaro::LabNotices
