/*
 * Replays short hand-made recordings into one decision per sample and checks what each decision
 * holds and why. An agent given a state reports it afresh at every sample, so a test controls time
 * by its offsets alone and can meet the limits, 120 s after finishing and 300 s of waiting, to the
 * second. Settings and mode come from the arguments, then the recording's header, then the
 * defaults. The last tests skip the replay and give hand-made readings to the helpers for target
 * matching, target state and allowed hold.
 */
#include "Detection/Lab/LabReplay.hpp"

#include "LabTimeline.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using testing::addSamples;
using testing::evidence;
using testing::LabAgent;
using testing::labStart;
using Kind = HoldHeadline::Kind;
using State = ReportedState;

const LabAgent claude;

// The cause of the first agent's hold at every step.
std::vector<std::optional<HoldCause>> causes(const std::vector<LabStep>& steps) {
    std::vector<std::optional<HoldCause>> result;
    for (const auto& step : steps)
        result.push_back(step.decision.perAgent.empty() ? std::nullopt : step.decision.perAgent[0].cause);
    return result;
}

TEST(LabReplay, EmptyAndSingleSample) {
    LabRecording recording;
    EXPECT_TRUE(LabReplay::steps(recording).empty());
    EXPECT_TRUE(LabReplay::spans({}).empty());

    addSamples(recording, 0, 0, 1, [](Date at) { return std::vector{evidence(claude, State::working, at)}; });
    const auto steps = LabReplay::steps(recording);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].at, labStart);
    EXPECT_TRUE(steps[0].decision.hold);
    EXPECT_EQ(steps[0].decision.headline, HoldHeadline::working(HoldSubject::one("Claude Code")));
    const auto spans = LabReplay::spans(steps);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].length(), 0);
}

TEST(LabReplay, SettingsAndModeComeFromTheCallerThenTheHeader) {
    LabRecording recording;
    // Waiting from the start, sampled every 10 s for 200 s.
    addSamples(recording, 0, 200, 10,
               [](Date at) { return std::vector{evidence(claude, State::waitingForUser, at)}; });
    DetectionSettings shortWait;
    // At the last sample the agent has waited 200 s: past this limit of 100 s, but within the
    // default of 300 s. That difference shows which settings were used.
    shortWait.waitingHold = 100;

    struct Case {
        std::string name;
        std::optional<LabHeader> header;
        std::optional<DetectionSettings> settings;
        std::optional<AwakeMode> mode;
        bool heldAtTheEnd;
        Kind headlineAtTheEnd;
    };
    LabHeader headerShort;
    headerShort.settings = shortWait;
    LabHeader headerAlways;
    headerAlways.mode = "always";
    // An unknown mode name must not spoil the rest of the header: its settings still apply, so the
    // 100 s wait has run out at 200 s and the computer is released.
    LabHeader headerOddMode;
    headerOddMode.mode = "sometimes";
    headerOddMode.settings = shortWait;
    const Case cases[] = {
        {"no header: defaults (300 s wait)", std::nullopt, std::nullopt, std::nullopt, true,
         Kind::waitingHeld},
        {"header settings", headerShort, std::nullopt, std::nullopt, false, Kind::waitingReleased},
        {"settings passed in win", headerShort, DetectionSettings{}, std::nullopt, true, Kind::waitingHeld},
        {"header mode always", headerAlways, std::nullopt, std::nullopt, true, Kind::alwaysOn},
        {"mode passed in wins", headerAlways, std::nullopt, AwakeMode::agentWorking, true, Kind::waitingHeld},
        {"unknown header mode: agentWorking", headerOddMode, std::nullopt, std::nullopt, false,
         Kind::waitingReleased},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the header changes between rows; assigning an empty one clears what the row before
        // left behind.
        recording.header = c.header;
        const auto steps = LabReplay::steps(recording, c.settings, c.mode);
        ASSERT_EQ(steps.size(), 21u);
        EXPECT_EQ(steps.back().decision.hold, c.heldAtTheEnd);
        EXPECT_EQ(steps.back().decision.headline.kind(), c.headlineAtTheEnd);
        // Causes are filled whatever the mode.
        EXPECT_EQ(steps.front().decision.perAgent.at(0).cause, HoldCause::waitingForUser);
    }
}

TEST(LabReplay, HoldTimesCountFromTheReplayedMemory) {
    // Waiting for 299 s still holds; from 300 s on it does not.
    LabRecording waiting;
    addSamples(waiting, 0, 290, 10,
               [](Date at) { return std::vector{evidence(claude, State::waitingForUser, at)}; });
    // The second call appends after 290 s and puts one sample on each side of the limit: the last
    // but one step is at 299 s, the last at 300 s.
    addSamples(waiting, 299, 300, 1,
               [](Date at) { return std::vector{evidence(claude, State::waitingForUser, at)}; });
    const auto waitSteps = LabReplay::steps(waiting);
    EXPECT_EQ(waitSteps[waitSteps.size() - 2].decision.perAgent[0].cause, HoldCause::waitingForUser);
    EXPECT_EQ(waitSteps.back().decision.perAgent[0].cause, std::nullopt);
    EXPECT_FALSE(waitSteps.back().decision.hold);

    // A state agent that stopped working holds for 119 s more, not 120 s; an activity agent
    // never holds for having finished.
    for (const auto level : {AgentDefinition::Level::state, AgentDefinition::Level::activity}) {
        SCOPED_TRACE(codedName(level));
        LabAgent agent = claude;
        agent.level = level;
        LabRecording finished;
        // The only working sample is at 0 s and the first idle one at 10 s. The 120 s run from the
        // last working sample, so the step at 120 s is free; counted from the first idle sample,
        // the hold would last until 130 s.
        addSamples(finished, 0, 0, 1,
                   [&](Date at) { return std::vector{evidence(agent, State::working, at)}; });
        addSamples(finished, 10, 110, 10,
                   [&](Date at) { return std::vector{evidence(agent, State::idle, at)}; });
        addSamples(finished, 119, 120, 1,
                   [&](Date at) { return std::vector{evidence(agent, State::idle, at)}; });
        const auto steps = LabReplay::steps(finished);
        const bool isState = level == AgentDefinition::Level::state;
        EXPECT_EQ(steps[steps.size() - 2].decision.perAgent[0].cause,
                  isState ? std::optional(HoldCause::finishedRecently) : std::nullopt);
        EXPECT_EQ(steps.back().decision.perAgent[0].cause, std::nullopt);
    }
}

TEST(LabReplay, MemoriesMoveOverUnobservedTime) {
    // Working, then idle after a sleep of 595 s with 5 s awake: the 595 s do not count, so
    // the agent finished 5 s ago and still holds.
    const auto frame = [](double offset, double awake, State state) {
        EvidenceFrame f;
        f.at = labStart + offset;
        f.awake = awake;
        f.agents = {evidence(claude, state, f.at)};
        return LabSample{.frame = f, .verdicts = {}, .hold = std::nullopt, .ms = std::nullopt};
    };
    struct Case {
        std::string name;
        double offset;
        double awake;
    };
    // In the first three rows the wall clock goes past the 120 s release time, so the cause
    // survives only if the remembered work moves with the gap. The second row has no sleep at all,
    // since both clocks gain 130 s: a stretch without samples counts as unobserved too. In the
    // last row the awake clock falls back by 5'000 s, which must not spoil the hold at 100 s.
    const Case cases[] = {
        {"slept 595 s of 600", 600, 10'005},
        {"stalled: 130 s awake without a sample", 130, 10'130},
        {"awake 30 s of 600: the whole interval is moved", 600, 10'030},
        {"awake clock gone back, 100 s of wall time", 100, 5'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LabRecording recording;
        recording.samples = {frame(0, 10'000, State::working)};
        recording.samples.push_back(frame(c.offset, c.awake, State::idle));
        const auto steps = LabReplay::steps(recording);
        EXPECT_EQ(steps.back().decision.perAgent[0].cause, HoldCause::finishedRecently);
    }
}

TEST(LabReplay, RulesModesAndRemoteAccess) {
    LabAgent desktop{.id = "cursor-desktop",
                     .name = "Cursor",
                     .pid = 200,
                     .level = AgentDefinition::Level::activity,
                     .kind = AgentDefinition::Kind::desktop};
    LabAgent cli{.id = "aider", .name = "Aider", .pid = 300, .level = AgentDefinition::Level::activity};
    LabRecording recording;
    addSamples(recording, 0, 0, 1, [&](Date at) {
        // The order given here is the order of perAgent below: claude at 0, the desktop agent at
        // 1, the command line agent at 2. The two without a state have no hook record, so nothing
        // says that they work.
        return std::vector{evidence(claude, State::working, at), evidence(desktop, std::nullopt, at),
                           evidence(cli, std::nullopt, at)};
    });

    DetectionSettings ignoreClaude;
    // The rule is looked up by agent id. It takes away claude's cause although claude is working,
    // but the entry stays in perAgent, which therefore still has three.
    ignoreClaude.agentRules = {{"claude", AgentRule::ignore}};
    const auto open = LabReplay::steps(recording, ignoreClaude, AwakeMode::agentOpen);
    EXPECT_EQ(causes(open), (std::vector<std::optional<HoldCause>>{std::nullopt}));
    ASSERT_EQ(open[0].decision.perAgent.size(), 3u);
    EXPECT_EQ(open[0].decision.perAgent[1].cause, std::nullopt); // desktop without a live session
    EXPECT_EQ(open[0].decision.perAgent[2].cause, HoldCause::open);
    EXPECT_EQ(open[0].decision.headline, HoldHeadline::open(HoldSubject::one("Aider")));

    // Remote access on mains power holds when nothing else does, and ends no wait.
    recording.samples[0].frame.context.remoteAccessDetected = true;
    // In this mode an agent that is merely open holds nothing, and claude is still ignored, so the
    // hold can come only from remote access.
    const auto remote = LabReplay::steps(recording, ignoreClaude, AwakeMode::agentWorking);
    EXPECT_EQ(remote[0].decision.headline, HoldHeadline::remoteAccess());
    EXPECT_TRUE(remote[0].decision.hold);
    EXPECT_EQ(remote[0].decision.waitingEnds, std::nullopt);
    recording.samples[0].frame.context.onBattery = true;
    EXPECT_FALSE(LabReplay::steps(recording, ignoreClaude, AwakeMode::agentWorking)[0].decision.hold);
}

TEST(LabReplay, ReplayingTwiceGivesEqualSteps) {
    LabRecording recording;
    addSamples(recording, 0, 60, 5, [](Date at) {
        return std::vector{evidence(claude, at < labStart + 30 ? State::working : State::idle, at)};
    });
    EXPECT_EQ(LabReplay::steps(recording), LabReplay::steps(recording));
}

// All readings share one start time, so only the pid tells two readings of the same agent apart.
AgentReading reading(std::string id, std::int32_t pid, State state = State::idle,
                     AgentDefinition::Level level = AgentDefinition::Level::state) {
    AgentReading r;
    r.agentID = std::move(id);
    r.identity = {pid, labStart};
    r.level = level;
    r.verdict.state = state;
    return r;
}

TEST(LabReplay, Targets) {
    struct Case {
        std::string target;
        std::string id;
        std::int32_t pid;
        bool matches;
    };
    // A target is a star, an id, or an id and a pid split at the last colon, with one sign allowed
    // before the digits. When the text after that colon is not a 32-bit number, the whole text is
    // taken as an id. The number 4294967308 is 2^32 + 12: cut down to 32 bits it would be 12 and
    // wrongly match pid 12.
    const Case cases[] = {
        {"*", "anything", 1, true},
        {"codex", "codex", 12, true},
        {"codex", "claude", 12, false},
        {"codex:12", "codex", 12, true},
        {"codex:12", "codex", 13, false},
        {"codex:+12", "codex", 12, true},
        {"codex:-12", "codex", -12, true},
        {"codex:", "codex", 12, false},
        {"codex:", "codex:", 12, true},
        {"user:tool", "user:tool", 77, true},
        {"user:tool:77", "user:tool", 77, true},
        {"user:tool:77", "user:tool", 78, false},
        {"codex:4294967308", "codex", 12, false}, // beyond 32 bits: the whole text is an id
        {"codex:4294967308", "codex:4294967308", 12, true},
        {"codex:1 2", "codex:1 2", 1, true},
        {"codex:+-1", "codex:+-1", -1, true},
        {"Codex", "codex", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " against " + c.id + ":" + std::to_string(c.pid));
        EXPECT_EQ(LabReplay::matches(reading(c.id, c.pid), c.target), c.matches);
    }
}

TEST(LabReplay, StateOfATargetAndAllowedHold) {
    LabStep step;
    // When several readings match, the most active state wins: working over waiting, waiting over
    // idle. With no match the state is gone. So claude is working because of pid 2, while claude:1
    // picks out the idle process.
    step.readings = {reading("claude", 1, State::idle), reading("claude", 2, State::working),
                     reading("codex", 3, State::idle, AgentDefinition::Level::activity),
                     reading("codex", 4, State::waitingForUser, AgentDefinition::Level::activity)};
    EXPECT_EQ(LabReplay::state(step, "claude"), LabTruth::working);
    EXPECT_EQ(LabReplay::state(step, "claude:1"), LabTruth::idle);
    EXPECT_EQ(LabReplay::state(step, "codex"), LabTruth::waiting);
    EXPECT_EQ(LabReplay::state(step, "gemini"), LabTruth::gone);
    EXPECT_EQ(LabReplay::state(step, "*"), LabTruth::working);

    // The first step has no readings, so the level of a target has to be found in a later step.
    const std::vector<LabStep> steps{LabStep{}, step};
    const DetectionSettings defaults;
    // An idle target may be held for the release time of its level: 120 s for state, 300 s for
    // activity. The star takes the larger of the two, and a target that no reading matches gets
    // 120 s.
    EXPECT_EQ(LabReplay::allowedHold(LabTruth::idle, "*", steps, defaults), 300);
    EXPECT_EQ(LabReplay::allowedHold(LabTruth::idle, "claude", steps, defaults), 120);
    EXPECT_EQ(LabReplay::allowedHold(LabTruth::idle, "codex:4", steps, defaults), 300);
    EXPECT_EQ(LabReplay::allowedHold(LabTruth::gone, "gemini", steps, defaults), 120);
    EXPECT_EQ(LabReplay::allowedHold(LabTruth::waiting, "claude", steps, defaults), 300);
    DetectionSettings longRelease;
    // A waiting target gets the larger of the waiting hold and its release time: max(300, 120) =
    // 300 s with the defaults, max(300, 400) = 400 s here.
    longRelease.releaseAfterState = 400;
    EXPECT_EQ(LabReplay::allowedHold(LabTruth::waiting, "claude", steps, longRelease), 400);
}

} // namespace
} // namespace velkaro
