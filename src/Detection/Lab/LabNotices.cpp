/*
 * Replays a recording and tells as text what changed for each agent process and what the notice
 * reducer decided. The replay yields steps; each step is compared with the states remembered from
 * the step before, then fed to one reducer that lives through the whole run. A step's lines come
 * in a fixed order: changes and new processes, disappearances, then decisions. The report puts a
 * count of fired notices on top of these lines.
 */
#include "Detection/Lab/LabNotices.hpp"

#include "Detection/AgentNotices.hpp"
#include "Detection/Lab/LabReplay.hpp"

#include <cstdio>
#include <map>

namespace velkaro::LabNotices {
namespace {

// What was last seen of one agent process, and since which step unchanged.
struct Seen {
    // Empty when the reading had no turn, which is not the same as a turn that agrees with the
    // verdict.
    std::optional<ReportedState> turn;
    ReportedState verdict = ReportedState::idle;
    Date since = 0;

    // The state the notices go by: the turn when there is one.
    [[nodiscard]] ReportedState effective() const { return turn.value_or(verdict); }
    // Leaves out `since`, which differs from step to step; comparing it would make every step look
    // like a change.
    [[nodiscard]] bool sameAs(const Seen& other) const {
        return turn == other.turn && verdict == other.verdict;
    }
};

// Ordered by identity, so that the disappearances of one step come in a fixed order.
using SeenMap = std::map<ProcessIdentity, Seen>;

// The notices as a user with every notice on would get them, away from the agents' apps
// and with keeping awake on.
const AgentNoticeSettings replaySettings{.waiting = true, .finished = true, .onlyWhenAway = false};

// The pattern must take exactly one double. With one decimal even the largest finite double has
// 309 digits before the point, so the buffer holds it.
std::string format(const char* pattern, double value) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// One word is enough when turn and verdict agree; both are named only when they differ.
std::string words(const std::optional<ReportedState>& turn, ReportedState verdict) {
    const std::string verdictWord(codedName(verdict));
    if (!turn) return verdictWord + " (no turn reported)";
    if (*turn == verdict) return verdictWord;
    return "turn " + std::string(codedName(*turn)) + ", verdict " + verdictWord;
}

std::string words(const Seen& seen) {
    return words(seen.turn, seen.verdict);
}

} // namespace

std::vector<std::string> lines(const LabRecording& recording,
                               const std::optional<DetectionSettings>& settings) {
    const std::vector<LabStep> steps = LabReplay::steps(recording, settings);
    std::vector<std::string> result;
    if (steps.empty()) return result;

    // Times are counted from the first step, not from the start time in the header.
    const Date start = steps.front().at;
    AgentNoticeReducer reducer;
    SeenMap previous;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const LabStep& step = steps[index];
        const std::string stamp = format("%7.1f s", step.at - start);
        SeenMap current;

        for (const AgentReading& reading : step.readings) {
            const std::string lead = stamp + "  pid " + std::to_string(reading.identity.pid) + "  ";
            const Seen seen{.turn = reading.turn ? std::optional(reading.turn->state) : std::nullopt,
                            .verdict = reading.verdict.state,
                            .since = step.at};
            const auto old = previous.find(reading.identity);
            if (old == previous.end()) {
                // Processes already there in the first step are remembered without a line, as
                // nothing shows that they just appeared.
                if (index != 0) result.push_back(lead + "new, " + words(seen));
                current.insert_or_assign(reading.identity, seen);
            } else if (old->second.sameAs(seen)) {
                // Keeps the old entry with its `since`, so the age counts from the first step with
                // this state: seen at 10 and 12 seconds and changed at 14, it reads "after 4.0 s".
                current.insert_or_assign(reading.identity, old->second);
            } else {
                std::string line = lead + words(old->second) + " -> " + words(seen) + " (" +
                                   reading.verdict.reason.code() + ") after " +
                                   format("%.1f s", step.at - old->second.since);
                // A changed verdict under an unchanged turn, or a turn that first appears with the
                // same state as the verdict, leaves the state the notices go by as it was.
                if (old->second.effective() == seen.effective()) line += ": no change for the notifications";
                result.push_back(std::move(line));
                current.insert_or_assign(reading.identity, seen);
            }
        }
        // A process that returns later is reported as new, because its entry is gone from the map
        // by then.
        for (const auto& [identity, seen] : previous)
            if (!current.contains(identity))
                result.push_back(stamp + "  pid " + std::to_string(identity.pid) + "  " + words(seen) +
                                 " -> gone");

        const AgentNoticeInput input{.readings = step.readings,
                                     .labels = {},
                                     .owners = {},
                                     .frontmostPid = std::nullopt,
                                     .userActive = false,
                                     .settings = replaySettings,
                                     .active = true};
        (void)reducer.update(input, step.at); // what would be posted is in the decisions
        // Read after the update, so the decisions stand below the changes of the same step,
        // indented deeper.
        for (const AgentNoticeDecision& decision : reducer.decisions())
            result.push_back(stamp + "    " + decision.logLine());
        // Replaced only now, since the search for vanished processes needs both maps.
        previous = std::move(current);
    }
    return result;
}

// Counts by searching the finished lines for " fired pid ", so the count depends on that wording
// in the decisions' log lines.
std::string report(const LabRecording& recording) {
    const std::vector<std::string> body = lines(recording);
    std::size_t fired = 0;
    for (const std::string& line : body)
        if (line.find(" fired pid ") != std::string::npos) ++fired;

    std::string text = "Agent notifications in the replay: " + std::to_string(fired) + " fired";
    if (body.empty()) return text + "\nNo session changed.";
    for (const std::string& line : body)
        text += "\n" + line;
    return text;
}

} // namespace velkaro::LabNotices
