/*
 * Decides the recorded frames again, in order, and answers questions about the result. `steps`
 * carries two memories from sample to sample, one for the verdict rules and one for the hold
 * policy, so a step depends on all the samples before it. The other functions only read the
 * finished steps: `spans` gives them a duration, while `state` and `allowedHold` pick out a
 * target's readings through `matches`.
 */
#include "Detection/Lab/LabReplay.hpp"

#include "Detection/AgentMemory.hpp"
#include "Detection/SampleGap.hpp"
#include "Detection/VerdictRules.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace velkaro::LabReplay {
namespace {

// A 32-bit signed decimal: an optional sign and digits only, in range.
std::optional<std::int32_t> processID(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
    // A sign alone leaves an empty text and is refused, as is a second sign: "+-5" still holds a
    // "-" after the first is removed.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t magnitude = 0;
    for (const char c : text) {
        magnitude = magnitude * 10 + (c - '0');
        // Lets 2147483648 through because its negative is the lowest 32-bit value; the check after
        // the loop refuses the positive one. Testing at each digit also keeps a long run of digits
        // from overflowing the 64-bit sum.
        if (magnitude > std::int64_t{1} << 31) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

DetectionSettings settings(const LabRecording& recording, const std::optional<DetectionSettings>& settings) {
    if (settings) return *settings;
    if (recording.header) return recording.header->settings;
    return DetectionSettings{};
}

AwakeMode mode(const LabRecording& recording, std::optional<AwakeMode> mode) {
    if (mode) return *mode;
    if (recording.header) {
        // A mode name that `awakeMode` does not know falls through to the default below.
        if (auto named = awakeMode(recording.header->mode)) return *named;
    }
    return AwakeMode::agentWorking;
}

std::vector<LabStep> steps(const LabRecording& recording, const std::optional<DetectionSettings>& given,
                           std::optional<AwakeMode> givenMode) {
    const DetectionSettings chosenSettings = settings(recording, given);
    const AwakeMode chosenMode = mode(recording, givenMode);

    AgentMemoryMap agentMemory;
    PolicyMemory policyMemory;
    std::optional<SampleTime> previous;
    std::vector<LabStep> result;
    result.reserve(recording.samples.size());
    for (const auto& sample : recording.samples) {
        const EvidenceFrame& frame = sample.frame;
        const SampleTime time{.at = frame.at, .awake = frame.awake};
        // Both memories are shifted by the gap before the rules see this frame, so that verdicts
        // and hold go on from the same point. The first sample has no predecessor to measure
        // against.
        if (const auto gap = SampleGap::length(previous, time)) {
            for (auto& [identity, memory] : agentMemory)
                memory = memory.shifted(*gap);
            policyMemory = policyMemory.shifted(*gap);
        }
        previous = time;

        auto read = VerdictRules::readings(frame, agentMemory, chosenSettings);
        agentMemory = std::move(read.memory);
        // The policy gets the readings before they are moved into the step below. `now` is the
        // frame's own time, so the result does not depend on when the replay runs.
        auto decided = HoldPolicy::decide(read.readings, policyMemory,
                                          HoldPolicy::Inputs{.mode = chosenMode,
                                                             .enabled = true,
                                                             .pausedUntil = std::nullopt,
                                                             .reachableUntil = std::nullopt,
                                                             .settings = chosenSettings,
                                                             .safety = std::nullopt,
                                                             .context = frame.context,
                                                             .mayHold = true,
                                                             .now = frame.at});
        policyMemory = std::move(decided.memory);
        result.push_back(LabStep{
            .at = frame.at, .readings = std::move(read.readings), .decision = std::move(decided.decision)});
    }
    return result;
}

std::vector<LabSpan> spans(const std::vector<LabStep>& steps) {
    std::vector<LabSpan> result;
    result.reserve(steps.size());
    // Steps at 0, 2 and 5 s get lengths of 2, 3 and 0 s. The spans hold pointers, so the vector
    // must outlive them and must not grow meanwhile.
    for (std::size_t i = 0; i < steps.size(); ++i)
        result.push_back(
            LabSpan{.step = &steps[i], .end = i + 1 < steps.size() ? steps[i + 1].at : steps[i].at});
    return result;
}

bool matches(const AgentReading& reading, std::string_view target) {
    if (target == "*") return true;
    // The last colon counts, so an id may contain colons itself: "a:b:12" means process 12 of
    // "a:b", while "a:b" has no number at its end and is compared as a whole. Once the end reads
    // as a number, the whole text is no longer tried as an id.
    if (const auto colon = target.rfind(':'); colon != std::string_view::npos) {
        if (const auto pid = processID(target.substr(colon + 1)))
            return reading.agentID == target.substr(0, colon) && reading.identity.pid == *pid;
    }
    return reading.agentID == target;
}

LabTruth state(const LabStep& step, std::string_view target) {
    bool any = false;
    bool waiting = false;
    for (const auto& reading : step.readings) {
        if (!matches(reading, target)) continue;
        any = true;
        // Working outranks the rest and ends the search; a waiting reading must let it go on, as a
        // later process of the target may be working.
        if (reading.verdict.state == ReportedState::working) return LabTruth::working;
        if (reading.verdict.state == ReportedState::waitingForUser) waiting = true;
    }
    if (!any) return LabTruth::gone;
    return waiting ? LabTruth::waiting : LabTruth::idle;
}

double allowedHold(LabTruth truth, std::string_view target, const std::vector<LabStep>& steps,
                   const DetectionSettings& settings) {
    double base = settings.releaseAfterState;
    if (target == "*") {
        // "*" can cover agents of either level, so the more generous release time applies.
        base = std::max(settings.releaseAfterState, settings.releaseAfterActivity);
    } else {
        const AgentReading* first = nullptr;
        for (const auto& step : steps) {
            for (const auto& reading : step.readings) {
                if (matches(reading, target)) {
                    first = &reading;
                    break;
                }
            }
            if (first) break;
        }
        // The earliest matching reading settles the level for the whole recording; later ones are
        // not consulted.
        if (first && first->level != AgentDefinition::Level::state) base = settings.releaseAfterActivity;
    }
    // With a release time of 30 s and a `waitingHold` of 120 s, an idle mark allows 30 s and a
    // waiting mark 120 s.
    return truth == LabTruth::waiting ? std::max(base, settings.waitingHold) : base;
}

} // namespace velkaro::LabReplay
