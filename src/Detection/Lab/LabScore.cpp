/*
 * Measures a replay against the marks and renders the result as text. The recording is replayed
 * once; its marks are then grouped by target text and sorted by time, and each group is scored
 * over the same steps. A mark is valid until the target's next one, and the overlap of that period
 * with each step's span is what gets charged as wrongly held or released. `report` works from the
 * finished figures alone.
 */
#include "Detection/Lab/LabScore.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <unordered_map>

namespace velkaro {
namespace {

// "%.1f s"
std::string seconds(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f s", value);
    return text;
}

// HH:mm:ss of a date in the machine's time zone.
std::string clock(Date at) {
    const auto whole = static_cast<std::time_t>(std::floor(at));
    struct tm local {};
    if (!::localtime_r(&whole, &local)) return "??:??:??";
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool agrees(LabTruth state, LabTruth truth) {
    // An agent that has exited does no work either, so its absence satisfies an idle mark. The
    // reverse does not hold: an idle reading does not satisfy a mark of `gone`.
    return state == truth || (truth == LabTruth::idle && state == LabTruth::gone);
}

// The target holds the machine awake at this step.
bool held(const LabStep& step, std::string_view target) {
    // Without a hold overall no target holds anything, whatever its own entry says. With one, "*"
    // is satisfied by any hold, while a named target needs an entry of its own with a cause.
    if (!step.decision.hold) return false;
    if (target == "*") return true;
    return std::ranges::any_of(step.decision.perAgent, [&](const AgentHold& hold) {
        return hold.cause && LabReplay::matches(hold.reading, target);
    });
}

std::optional<double> reactionDelay(const LabMark& mark, Date periodEnd, std::string_view target,
                                    const std::vector<LabStep>& steps) {
    // Relies on steps ascending in time. A mark set after the last sample finds no step and has no
    // delay.
    const auto first = std::ranges::find_if(steps, [&](const LabStep& step) { return step.at >= mark.at; });
    if (first == steps.end()) return std::nullopt;
    const auto j = static_cast<std::size_t>(first - steps.begin());
    for (std::size_t i = j; i < steps.size(); ++i) {
        if (steps[i].at >= periodEnd) continue; // belongs to the target's next mark
        if (!agrees(LabReplay::state(steps[i], target), mark.truth)) continue;
        // The state already showed before the mark and still does, so the wait for the next sample
        // is not counted. With samples at 10 and 12 s and an idle mark at 11 s, idle at both gives
        // 0 s, idle only at 12 gives 1 s.
        if (i == j && j > 0 && agrees(LabReplay::state(steps[j - 1], target), mark.truth)) return 0.0;
        return steps[i].at - mark.at;
    }
    return std::nullopt;
}

} // namespace

std::string LabScore::report() const {
    std::vector<std::string> lines;
    lines.push_back("Lab score: " + title);
    lines.push_back(std::to_string(samples) + " samples over " + seconds(duration) + ", " +
                    std::to_string(marks) + " marks, computer held awake for " + seconds(heldSeconds));
    for (const auto& s : seen)
        lines.push_back("  " + s.displayName + " [" + s.agentID + ":" + std::to_string(s.pid) +
                        "]: working " + seconds(s.working) + ", waiting " + seconds(s.waiting) + ", idle " +
                        seconds(s.idle) + ", held " + seconds(s.held));
    if (agents.empty()) {
        lines.emplace_back("No marks, so nothing to score.");
    } else {
        double totalHeld = 0;
        double totalReleased = 0;
        for (const auto& agent : agents) {
            lines.push_back(agent.agent + ": wrongly held " + seconds(agent.wronglyHeld) +
                            ", wrongly released " + seconds(agent.wronglyReleased));
            for (const auto& reaction : agent.reactions)
                lines.push_back("  " + clock(reaction.at) + " " + std::string(codedName(reaction.truth)) +
                                ": " +
                                (reaction.delay ? "seen after " + seconds(*reaction.delay) : "never seen"));
            // The totals add up the targets, so a second charged under both "*" and a named agent
            // enters twice.
            totalHeld += agent.wronglyHeld;
            totalReleased += agent.wronglyReleased;
        }
        lines.push_back("Total: wrongly held " + seconds(totalHeld) + ", wrongly released " +
                        seconds(totalReleased));
    }
    // Samples without a recorded hold are part of the total here but cannot count as differing.
    lines.push_back("The replay differs from the live decision in " + std::to_string(liveMismatches) +
                    " of " + std::to_string(samples) + " samples");

    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text.push_back('\n');
        text += lines[i];
    }
    return text;
}

namespace LabReplay {

LabScore::Agent score(std::string_view target, const std::vector<LabMark>& marks,
                      const std::vector<LabStep>& steps, const DetectionSettings& settings) {
    LabScore::Agent result{
        .agent = std::string(target), .wronglyHeld = 0, .wronglyReleased = 0, .reactions = {}};
    const auto stepSpans = spans(steps);
    for (std::size_t k = 0; k < marks.size(); ++k) {
        const LabMark& mark = marks[k];
        // The last mark has no successor and stays valid to the end of the steps.
        const Date periodEnd =
            k + 1 < marks.size() ? marks[k + 1].at : std::numeric_limits<double>::infinity();
        // Only marks other than working use this limit; a missing hold under a working mark is
        // charged from the mark on.
        const Date graceEnd = mark.at + allowedHold(mark.truth, target, steps, settings);
        for (const auto& span : stepSpans) {
            const Date start = std::max(span.step->at, mark.at);
            const Date end = std::min(span.end, periodEnd);
            // Drops spans outside the mark's period, and the last step's span, which has no
            // length.
            if (!(end > start)) continue;
            const bool isHeld = held(*span.step, target);
            if (mark.truth == LabTruth::working) {
                if (!isHeld) result.wronglyReleased += end - start;
            } else if (isHeld && end > graceEnd) {
                // Only the part past the allowance counts. For an idle mark at 100 s with 30 s
                // allowed, a held span from 120 to 140 s adds 140 - 130 = 10 s.
                result.wronglyHeld += end - std::max(start, graceEnd);
            }
        }
        // Searches the steps, not the spans, so a state that first shows at the very last sample
        // is still found.
        result.reactions.push_back(LabScore::Reaction{
            .at = mark.at, .truth = mark.truth, .delay = reactionDelay(mark, periodEnd, target, steps)});
    }
    return result;
}

std::vector<LabScore::Seen> seen(const std::vector<LabStep>& steps) {
    std::vector<LabScore::Seen> result;
    std::unordered_map<ProcessIdentity, std::size_t> index;
    for (const auto& span : spans(steps)) {
        const double d = span.length();
        for (const auto& hold : span.step->decision.perAgent) {
            const AgentReading& reading = hold.reading;
            // The map keeps positions, not pointers, because `result` may move its entries as it
            // grows. The position stored is the one the push below fills, so the two must stay
            // together.
            auto [found, added] = index.try_emplace(reading.identity, result.size());
            if (added)
                result.push_back(LabScore::Seen{.agentID = reading.agentID,
                                                .displayName = reading.displayName,
                                                .pid = reading.identity.pid});
            LabScore::Seen& entry = result[found->second];
            switch (reading.verdict.state) {
            case ReportedState::working:
                entry.working += d;
                break;
            case ReportedState::waitingForUser:
                entry.waiting += d;
                break;
            case ReportedState::idle:
                entry.idle += d;
                break;
            }
            if (hold.cause) entry.held += d;
        }
    }
    return result;
}

std::string title(const LabRecording& recording) {
    if (!recording.header) return "recording without a header";
    const LabHeader& h = *recording.header;
    return h.label + " (" + h.app + ", " + h.os + ", " + h.model + ")";
}

LabScore score(const LabRecording& recording, const std::optional<DetectionSettings>& given,
               std::optional<AwakeMode> mode) {
    // Resolved once, so that the replay and the allowances work with the same settings.
    const DetectionSettings chosen = settings(recording, given);
    const auto replayed = steps(recording, chosen, mode);

    LabScore result;
    std::vector<std::string> targets;
    // Targets are told apart by their text alone: an agent id and the same id with a process id
    // are scored separately, even where they mean the same process.
    for (const auto& mark : recording.marks)
        if (std::ranges::find(targets, mark.agent) == targets.end()) targets.push_back(mark.agent);
    for (const auto& target : targets) {
        std::vector<LabMark> marks;
        for (const auto& mark : recording.marks)
            if (mark.agent == target) marks.push_back(mark);
        // The per-target score takes each mark's end from the one after it, so order matters. Of
        // two marks at the same time, the earlier in the recording gets an empty period: nothing
        // is charged to it and its reaction has no delay.
        std::ranges::stable_sort(marks, {}, &LabMark::at);
        result.agents.push_back(score(target, marks, replayed, chosen));
    }

    // Step i belongs to sample i, as the replay yields one step per sample. Settings or a mode
    // passed in by the caller can raise this count by themselves, since the live decision was made
    // without them.
    for (std::size_t i = 0; i < replayed.size() && i < recording.samples.size(); ++i) {
        const auto& live = recording.samples[i].hold;
        if (live && live->on != replayed[i].decision.hold) ++result.liveMismatches;
    }
    // With no samples the duration stays 0, and `front` and `back` must not be called on an empty
    // vector.
    if (!replayed.empty()) result.duration = replayed.back().at - replayed.front().at;
    for (const auto& span : spans(replayed))
        if (span.step->decision.hold) result.heldSeconds += span.length();

    result.title = title(recording);
    result.samples = static_cast<int>(replayed.size());
    result.marks = static_cast<int>(recording.marks.size());
    result.seen = seen(replayed);
    return result;
}

} // namespace LabReplay

} // namespace velkaro
