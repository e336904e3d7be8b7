#include "Detection/Lab/LabNotices.hpp"

#include "LabTimeline.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using testing::addSamples;
using testing::evidence;
using testing::LabAgent;
using testing::labStart;
using State = ReportedState;

const LabAgent claude{.pid = 100};
const LabAgent codex{.id = "codex", .name = "Codex", .pid = 200};
const LabAgent aider{.id = "aider", .name = "Aider", .pid = 300, .level = AgentDefinition::Level::activity};

// Thirteen samples a second apart:
// - claude works from 1 s, asks from 6 s (told at 9 s), is idle at 10 s and gone at 11 s;
// - codex works from 2 s, is idle from 5 s (finished, told at 7 s), restarts at 8 s under
//   the same pid and is gone at 12 s;
// - aider, which states nothing, appears at 3 s, runs a command at 4 s and reports work
//   through a hook at 6 and 7 s, which changes its turn but not what the notices go by.
LabRecording recording() {
    LabRecording result;
    addSamples(result, 0, 12, 1, [](Date at) {
        const double t = at - labStart;
        std::vector<AgentEvidence> agents;
        if (t < 11) {
            const State s = t < 1    ? State::idle
                            : t < 6  ? State::working
                            : t < 10 ? State::waitingForUser
                                     : State::idle;
            agents.push_back(evidence(claude, s, at));
        }
        if (t >= 3) {
            AgentEvidence e = evidence(aider, std::nullopt, at);
            if (t == 4) e.childCommands = e.busyChildCommands = 1;
            if (t == 6 || t == 7) {
                e.hookState = State::working;
                e.hookStateAt = at;
            }
            agents.push_back(e);
        }
        if (t >= 2 && t < 12) {
            LabAgent process = codex;
            if (t >= 8) process.startTime += 1; // restarted under the same pid
            agents.push_back(evidence(process, t < 5 ? State::working : State::idle, at));
        }
        return agents;
    });
    return result;
}

TEST(LabNotices, Report) {
    EXPECT_EQ(LabNotices::report(recording()),
              "Agent notifications in the replay: 2 fired\n"
              "    1.0 s  pid 100  idle -> working (reportsBusy) after 1.0 s\n"
              "    2.0 s  pid 200  new, working\n"
              "    3.0 s  pid 300  new, idle (no turn reported)\n"
              "    4.0 s  pid 300  idle (no turn reported) -> working (no turn reported) (runningCommand:1) "
              "after 1.0 s\n"
              "    5.0 s  pid 200  working -> idle (atPrompt) after 3.0 s\n"
              "    6.0 s  pid 100  working -> waiting (asksPermission) after 5.0 s\n"
              "    6.0 s  pid 300  working (no turn reported) -> working (reportsBusy) after 2.0 s: no "
              "change for the "
              "notifications\n"
              "    7.0 s    finished fired pid 200 after 3 s\n"
              "    8.0 s  pid 300  working -> working (no turn reported) (workedRecently:4) after 2.0 s: no "
              "change for "
              "the notifications\n"
              "    8.0 s  pid 200  new, idle\n"
              "    8.0 s  pid 200  idle -> gone\n"
              "    9.0 s    waiting fired pid 100\n"
              "   10.0 s  pid 100  waiting -> idle (atPrompt) after 4.0 s\n"
              "   11.0 s  pid 100  idle -> gone\n"
              "   12.0 s  pid 200  idle -> gone");
}

TEST(LabNotices, EmptyAndFirstSample) {
    EXPECT_EQ(LabNotices::report({}), "Agent notifications in the replay: 0 fired\nNo session changed.");

    // Agents of the first sample make no "new" lines; only the reducer's first decisions show.
    LabRecording first;
    addSamples(first, 0, 0, 1, [](Date at) {
        return std::vector{evidence(claude, State::waitingForUser, at), evidence(codex, State::working, at)};
    });
    EXPECT_EQ(LabNotices::report(first), "Agent notifications in the replay: 0 fired\n"
                                         "    0.0 s    waiting skipped pid 100: it waited already at launch");

    LabRecording quiet;
    addSamples(quiet, 0, 30, 10, [](Date at) { return std::vector{evidence(claude, State::working, at)}; });
    EXPECT_EQ(LabNotices::report(quiet), "Agent notifications in the replay: 0 fired\nNo session changed.");
}

TEST(LabNotices, LongRecordingsShiftTheTimeAndCountTheWholeStretch) {
    LabRecording recording;
    addSamples(recording, 0, 100'000, 50'000, [](Date at) {
        return std::vector{evidence(claude, at < labStart + 100'000 ? State::working : State::idle, at)};
    });
    const auto lines = LabNotices::lines(recording);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "100000.0 s  pid 100  working -> idle (atPrompt) after 100000.0 s");
}

TEST(LabNotices, SettingsReplaceTheRecordings) {
    DetectionSettings ignoreClaude;
    ignoreClaude.agentRules["claude"] = AgentRule::ignore;
    for (const auto& line : LabNotices::lines(recording(), ignoreClaude))
        EXPECT_EQ(line.find("fired pid 100"), std::string::npos) << line;
}

} // namespace
} // namespace velkaro
