/*
 * Runs the hold policy over fixed readings, memories and inputs and compares its decisions:
 * whether to keep the computer awake, the headline, the cause per agent and when a held wait ends.
 * The time is an input and the memory for the next sample is part of the result, so no clock is
 * needed and a case can sit right on a limit. Two tables share one case type and one checker; a
 * third looks only at the end of a wait, and the last test feeds one sample's memory into the
 * next.
 */
#include "Detection/HoldPolicy.hpp"

#include <gtest/gtest.h>

namespace velkaro {

// Failures show headlines by their text.
void PrintTo(const HoldHeadline& headline, std::ostream* out) {
    *out << headline.text();
}

namespace {

using Level = AgentDefinition::Level;
using Kind = AgentDefinition::Kind;
using State = ReportedState;

constexpr Date now = 1'760'000'000;
constexpr std::nullopt_t none = std::nullopt;

// Level and kind change what the policy does: an agent of level `activity` gets no hold after
// finishing work, and a desktop agent counts as open only with a live session. The defaults have
// neither restriction.
struct Agent {
    std::string id;
    std::string name;
    Level level = Level::state;
    Kind kind = Kind::cli;
};
const Agent claude{"claude", "Claude Code"};
const Agent codex{"codex", "Codex"};
const Agent aider{"aider", "Aider", Level::activity};
const Agent cursor{"cursor", "Cursor", Level::state, Kind::desktop};

AgentReading reading(const Agent& agent, State state, std::int32_t pid, bool liveSession = false) {
    AgentReading r;
    r.agentID = agent.id;
    r.displayName = agent.name;
    r.level = agent.level;
    r.kind = agent.kind;
    // The second part is derived from the pid, so pid 7 gives 1,750,000,007 and two pids are two
    // processes, even of one agent. `remembered` uses the same sum; if the two differed, no memory
    // entry would match its reading.
    r.identity = {pid, 1'750'000'000.0 + pid};
    r.hasLiveSession = liveSession;
    r.verdict.state = state;
    return r;
}

// A memory entry for the process of `pid` (as `reading` makes its identity).
std::pair<const ProcessIdentity, PolicyMemory::Instance>
remembered(std::int32_t pid, std::optional<double> workedAgo, std::optional<double> waitingFor) {
    // Both arguments are seconds before `now`, and `none` leaves the field unset: `remembered(1,
    // 400, 300)` is a process that last worked at now - 400 and has waited since now - 300.
    PolicyMemory::Instance instance;
    if (workedAgo) instance.lastWorkingAt = now - *workedAgo;
    if (waitingFor) instance.waitingSince = now - *waitingFor;
    return {{pid, 1'750'000'000.0 + pid}, instance};
}

FrameContext remoteAccessContext(bool onBattery) {
    FrameContext context;
    context.remoteAccessDetected = true;
    context.onBattery = onBattery;
    return context;
}

// Sets just the time. The cases rely on the defaults of the rest: switched on, holding allowed, no
// pause, no safety stop, and a mode in which an idle agent holds nothing.
HoldPolicy::Inputs inputs() {
    return HoldPolicy::Inputs{.now = now};
}

DetectionSettings ignoring(std::string id) {
    DetectionSettings settings;
    settings.agentRules[id] = AgentRule::ignore;
    return settings;
}

// `hold` is expected for the computer as a whole, `causes` for the agents: one entry per reading,
// in the same order, empty where that reading holds nothing. `text` is checked apart from
// `headline`, so the wording is pinned as well.
struct Case {
    const char* name;
    std::vector<AgentReading> readings;
    PolicyMemory memory;
    HoldPolicy::Inputs in;
    HoldHeadline headline;
    std::string text;
    bool hold;
    std::vector<std::optional<HoldCause>> causes;
};

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    const auto result = HoldPolicy::decide(c.readings, c.memory, c.in);
    const auto& decision = result.decision;
    EXPECT_EQ(decision.headline, c.headline);
    EXPECT_EQ(decision.headline.text(), c.text);
    EXPECT_EQ(decision.hold, c.hold);
    EXPECT_EQ(decision.lidClosedFlag, c.hold); // the lid setting is on by default
    // Ends the check if the counts differ, before the loop could index past the end. Ignored
    // agents keep their entry, so the count is that of the readings.
    ASSERT_EQ(decision.perAgent.size(), c.readings.size());
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
        EXPECT_EQ(decision.perAgent[i].reading, c.readings[i]);
        EXPECT_EQ(decision.perAgent[i].cause, c.causes[i]) << "reading " << i;
    }
}

TEST(HoldPolicy, AgentHeadlinesAndTheirTexts) {
    using C = HoldCause;
    // In this mode an idle agent is enough to hold, with the cause `open`.
    auto agentOpen = inputs();
    agentOpen.mode = AwakeMode::agentOpen;
    // This mode holds even without agents, and an idle agent still gets no cause of its own.
    auto always = inputs();
    always.mode = AwakeMode::always;
    DetectionSettings shortWait;
    // With 60 s in place of the usual 300, a wait of 90 s is over, yet work 100 s ago is still
    // within the 120 s hold after finishing. The headline changes to finished recently and the
    // hold goes on.
    shortWait.waitingHold = 60;
    // Limits are exclusive: a wait of exactly 300 s is released, and a finished agent holds at 119
    // s but not at 120. With empty memory a wait starts at this sample, so it is held. The
    // headline follows the strongest cause and names one agent or gives a count: with one working
    // and one waiting, only the working one is named, though both have a cause. An ignored agent
    // has no cause and does not count in the headline.
    const Case cases[] = {
        {"no agents",
         {},
         {},
         inputs(),
         HoldHeadline::noAgents(),
         "Computer can sleep: no agent is open",
         false,
         {}},
        {"one working",
         {reading(claude, State::working, 1)},
         {},
         inputs(),
         HoldHeadline::working(HoldSubject::one("Claude Code")),
         "Awake: Claude Code is working",
         true,
         {C::working}},
        {"two processes of one agent working",
         {reading(claude, State::working, 1), reading(claude, State::working, 2)},
         {},
         inputs(),
         HoldHeadline::working(HoldSubject::many(2)),
         "Awake: 2 agents are working",
         true,
         {C::working, C::working}},
        {"working wins over waiting",
         {reading(codex, State::waitingForUser, 1), reading(claude, State::working, 2)},
         {},
         inputs(),
         HoldHeadline::working(HoldSubject::one("Claude Code")),
         "Awake: Claude Code is working",
         true,
         {C::waitingForUser, C::working}},
        {"waiting within the hold",
         {reading(codex, State::waitingForUser, 1)},
         {{remembered(1, none, 100)}},
         inputs(),
         HoldHeadline::waitingHeld(HoldSubject::one("Codex")),
         "Awake: Codex is waiting for you",
         true,
         {C::waitingForUser}},
        {"two waiting",
         {reading(codex, State::waitingForUser, 1), reading(claude, State::waitingForUser, 2)},
         {},
         inputs(),
         HoldHeadline::waitingHeld(HoldSubject::many(2)),
         "Awake: 2 agents are waiting for you",
         true,
         {C::waitingForUser, C::waitingForUser}},
        {"waited exactly the hold: released",
         {reading(codex, State::waitingForUser, 1)},
         {{remembered(1, 400, 300)}},
         inputs(),
         HoldHeadline::waitingReleased(HoldSubject::one("Codex")),
         "Computer can sleep: Codex is waiting for you",
         false,
         {none}},
        {"waited past a short hold but worked recently",
         {reading(codex, State::waitingForUser, 1)},
         {{remembered(1, 100, 90)}},
         {.settings = shortWait, .now = now},
         HoldHeadline::finishedRecently(HoldSubject::one("Codex")),
         "Awake: Codex finished a moment ago",
         true,
         {C::finishedRecently}},
        {"state agent finished 119 s ago",
         {reading(codex, State::idle, 1)},
         {{remembered(1, 119, none)}},
         inputs(),
         HoldHeadline::finishedRecently(HoldSubject::one("Codex")),
         "Awake: Codex finished a moment ago",
         true,
         {C::finishedRecently}},
        {"state agent finished 120 s ago",
         {reading(codex, State::idle, 1)},
         {{remembered(1, 120, none)}},
         inputs(),
         HoldHeadline::idle(HoldSubject::one("Codex")),
         "Computer can sleep: Codex is idle",
         false,
         {none}},
        {"activity agent gets no finished hold",
         {reading(aider, State::idle, 1)},
         {{remembered(1, 10, none)}},
         inputs(),
         HoldHeadline::idle(HoldSubject::one("Aider")),
         "Computer can sleep: Aider is idle",
         false,
         {none}},
        {"two idle",
         {reading(aider, State::idle, 1), reading(codex, State::idle, 2)},
         {},
         inputs(),
         HoldHeadline::idle(HoldSubject::many(2)),
         "Computer can sleep: all agents are idle",
         false,
         {none, none}},
        {"always, no agents", {}, {}, always, HoldHeadline::alwaysOn(), "Awake: always on", true, {}},
        {"always, an idle agent holds nothing itself",
         {reading(aider, State::idle, 1)},
         {},
         always,
         HoldHeadline::alwaysOn(),
         "Awake: always on",
         true,
         {none}},
        {"agent open: an idle command-line agent",
         {reading(aider, State::idle, 1)},
         {},
         agentOpen,
         HoldHeadline::open(HoldSubject::one("Aider")),
         "Awake: Aider is open",
         true,
         {C::open}},
        {"agent open: a desktop agent without a live session",
         {reading(cursor, State::idle, 1)},
         {},
         agentOpen,
         HoldHeadline::idle(HoldSubject::one("Cursor")),
         "Computer can sleep: Cursor is idle",
         false,
         {none}},
        {"agent open: a desktop agent with a live session",
         {reading(cursor, State::idle, 1, true)},
         {},
         agentOpen,
         HoldHeadline::open(HoldSubject::one("Cursor")),
         "Awake: Cursor is open",
         true,
         {C::open}},
        {"only ignored agents",
         {reading(claude, State::working, 1)},
         {},
         {.settings = ignoring("claude"), .now = now},
         HoldHeadline::noAgents(),
         "Computer can sleep: no agent is open",
         false,
         {none}},
        {"an ignored agent is never named",
         {reading(claude, State::working, 1), reading(codex, State::waitingForUser, 2)},
         {{remembered(2, none, 500)}},
         {.settings = ignoring("claude"), .now = now},
         HoldHeadline::waitingReleased(HoldSubject::one("Codex")),
         "Computer can sleep: Codex is waiting for you",
         false,
         {none, none}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(HoldPolicy, TimersModesAndStops) {
    const auto working = [] { return std::vector{reading(claude, State::working, 1)}; };
    // For cases with one reading whose hold is refused: the reading stays in the result but has no
    // cause, even if the agent is working.
    const std::vector<std::optional<HoldCause>> cleared{std::nullopt};
    const FrameContext pluggedRemote = remoteAccessContext(false);
    const FrameContext batteryRemote = remoteAccessContext(true);
    DetectionSettings noRemote;
    noRemote.stayAwakeForRemoteAccess = false;
    // The cases fix an order, strongest first: safety stop, switched off, paused, agents, stay
    // reachable. An end time equal to `now` is already over, so `now + 60` pauses and `now` does
    // not. With `mayHold` false nothing holds, and the headline must not claim otherwise: a
    // working agent is named idle, a waiting one released, and mode `always` without agents
    // reports that no agent is open. Designated initialisers must follow the member order of
    // `Inputs`.
    const Case cases[] = {
        {"stay reachable",
         {},
         {},
         {.reachableUntil = now + 60, .now = now},
         HoldHeadline::reachable(now + 60),
         "Awake: stays reachable",
         true,
         {}},
        {"stay reachable ended exactly now",
         {},
         {},
         {.reachableUntil = now, .now = now},
         HoldHeadline::noAgents(),
         "Computer can sleep: no agent is open",
         false,
         {}},
        {"agents come before stay reachable",
         working(),
         {},
         {.reachableUntil = now + 60, .now = now},
         HoldHeadline::working(HoldSubject::one("Claude Code")),
         "Awake: Claude Code is working",
         true,
         {HoldCause::working}},
        {"remote access while plugged in",
         {},
         {},
         {.context = pluggedRemote, .now = now},
         HoldHeadline::remoteAccess(),
         "Awake: reachable while plugged in",
         true,
         {}},
        {"remote access on battery",
         {},
         {},
         {.context = batteryRemote, .now = now},
         HoldHeadline::noAgents(),
         "Computer can sleep: no agent is open",
         false,
         {}},
        {"remote access not wanted",
         {},
         {},
         {.settings = noRemote, .context = pluggedRemote, .now = now},
         HoldHeadline::noAgents(),
         "Computer can sleep: no agent is open",
         false,
         {}},
        {"paused",
         working(),
         {},
         {.pausedUntil = now + 60, .now = now},
         HoldHeadline::paused(now + 60),
         "Computer can sleep: agent zumbrel is paused",
         false,
         cleared},
        {"pause ended exactly now",
         working(),
         {},
         {.pausedUntil = now, .now = now},
         HoldHeadline::working(HoldSubject::one("Claude Code")),
         "Awake: Claude Code is working",
         true,
         {HoldCause::working}},
        {"switched off, and paused",
         working(),
         {},
         {.enabled = false, .pausedUntil = now + 60, .now = now},
         HoldHeadline::switchedOff(),
         "Computer can sleep: agent zumbrel is off",
         false,
         cleared},
        {"battery low wins over the switch and a pause",
         working(),
         {},
         {.enabled = false, .pausedUntil = now + 60, .safety = SafetyStop::batteryLow(18), .now = now},
         HoldHeadline::safetyStop(SafetyStop::batteryLow(18)),
         "Sleeping allowed: battery at 18%",
         false,
         cleared},
        {"weak charger",
         working(),
         {},
         {.safety = SafetyStop::weakCharger(42), .now = now},
         HoldHeadline::safetyStop(SafetyStop::weakCharger(42)),
         "Sleeping allowed: weak charger, battery at 42%",
         false,
         cleared},
        {"too hot, mode always",
         {},
         {},
         {.mode = AwakeMode::always, .safety = SafetyStop::tooHot(), .now = now},
         HoldHeadline::safetyStop(SafetyStop::tooHot()),
         "Sleeping allowed: the computer is too hot",
         false,
         {}},
        {"wake gate: a working agent is named idle",
         working(),
         {},
         {.mayHold = false, .now = now},
         HoldHeadline::idle(HoldSubject::one("Claude Code")),
         "Computer can sleep: Claude Code is idle",
         false,
         cleared},
        {"wake gate: a waiting agent is released",
         {reading(codex, State::waitingForUser, 1)},
         {},
         {.mayHold = false, .now = now},
         HoldHeadline::waitingReleased(HoldSubject::one("Codex")),
         "Computer can sleep: Codex is waiting for you",
         false,
         cleared},
        {"wake gate: always on is refused too",
         {},
         {},
         {.mode = AwakeMode::always, .mayHold = false, .now = now},
         HoldHeadline::noAgents(),
         "Computer can sleep: no agent is open",
         false,
         {}},
    };
    for (const auto& c : cases)
        check(c);

    // Holding and the lid flag part here: turning the lid setting off leaves the working agent's
    // hold as it is and clears only the flag.
    auto lidOff = inputs();
    lidOff.settings.stayAwakeLidClosedOnBattery = false;
    const auto decision = HoldPolicy::decide(working(), {}, lidOff).decision;
    EXPECT_TRUE(decision.hold);
    EXPECT_FALSE(decision.lidClosedFlag);
}

TEST(HoldPolicy, EndOfAHeldWait) {
    struct WaitCase {
        const char* name;
        std::vector<AgentReading> readings;
        PolicyMemory memory;
        HoldPolicy::Inputs in;
        // Empty when the wait does not decide the end. Staying reachable for just 10 s more
        // already empties it, though the wait itself would last 300.
        std::optional<Date> expected;
    };
    DetectionSettings longRelease;
    // 600 s after work instead of the usual 120, so that this hold can outlast the 300 s wait.
    longRelease.releaseAfterState = 600;
    const auto waiting = [](const Agent& agent, std::int32_t pid) {
        return reading(agent, State::waitingForUser, pid);
    };
    // The end is the later of two limits, and the latest over several agents. A wait of 100 s
    // leaves 300 - 100 = 200. Work 100 s ago leaves 600 - 100 = 500, which wins for a `state`
    // agent; an `activity` agent has no such hold and stays at 200. Waits of 250 s and 10 s leave
    // 50 and 290, so 290 counts.
    const WaitCase cases[] = {
        {"waiting 100 s of 300", {waiting(codex, 1)}, {{remembered(1, none, 100)}}, inputs(), now + 200},
        {"a state agent that worked recently holds longer",
         {waiting(codex, 1)},
         {{remembered(1, 100, 100)}},
         {.settings = longRelease, .now = now},
         now + 500},
        {"an activity agent does not",
         {waiting(aider, 1)},
         {{remembered(1, 100, 100)}},
         {.settings = longRelease, .now = now},
         now + 200},
        {"the latest of several waits",
         {waiting(codex, 1), waiting(claude, 2)},
         {{remembered(1, none, 250), remembered(2, none, 10)}},
         inputs(),
         now + 290},
        {"a first sample of waiting", {waiting(codex, 1)}, {}, inputs(), now + 300},
        {"someone works",
         {waiting(codex, 1), reading(claude, State::working, 2)},
         {},
         inputs(),
         std::nullopt},
        {"nobody waits", {reading(claude, State::working, 2)}, {}, inputs(), std::nullopt},
        {"mode agent open",
         {waiting(codex, 1)},
         {},
         {.mode = AwakeMode::agentOpen, .now = now},
         std::nullopt},
        {"stay reachable runs",
         {waiting(codex, 1)},
         {},
         {.reachableUntil = now + 10, .now = now},
         std::nullopt},
        {"remote access holds",
         {waiting(codex, 1)},
         {},
         {.context = remoteAccessContext(false), .now = now},
         std::nullopt},
        {"paused", {waiting(codex, 1)}, {}, {.pausedUntil = now + 10, .now = now}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HoldPolicy::decide(c.readings, c.memory, c.in).decision.waitingEnds, c.expected);
    }
}

TEST(HoldPolicy, MemoryAcrossSamples) {
    const auto in = [](Date at) {
        HoldPolicy::Inputs i = inputs();
        i.now = at;
        return i;
    };
    PolicyMemory memory;
    // Plays one sample of the same process and stores the returned memory. Without that assignment
    // each call would start from empty memory, and a wait would begin anew at every sample.
    const auto step = [&](State state, Date at) {
        auto result = HoldPolicy::decide({reading(codex, state, 7)}, memory, in(at));
        memory = result.memory;
        return result.decision;
    };
    const ProcessIdentity id{7, 1'750'000'007.0};

    step(State::working, now);
    EXPECT_EQ(step(State::waitingForUser, now + 10).headline.kind(), HoldHeadline::Kind::waitingHeld);
    EXPECT_EQ(memory.instances.at(id).waitingSince, now + 10);
    // Waiting since now + 10, plus 300 s, gives now + 310; counting from this second sample would
    // give now + 320.
    EXPECT_EQ(step(State::waitingForUser, now + 20).waitingEnds,
              now + 310); // the wait counts from its first sample
    // Work ends the wait and clears its start. If the old start, now + 10, stayed, the next wait
    // would be released too early.
    step(State::working, now + 30);
    EXPECT_EQ(memory.instances.at(id).waitingSince, std::nullopt);
    step(State::waitingForUser, now + 40);
    EXPECT_EQ(memory.instances.at(id).waitingSince, now + 40); // a fresh wait
    // Idle clears the wait as well but keeps the last work time, now + 30, from which the hold
    // after finishing is counted.
    step(State::idle, now + 50);
    EXPECT_EQ(memory.instances.at(id), (PolicyMemory::Instance{now + 30, std::nullopt}));

    // Processes no longer read are forgotten; ignored ones never remembered.
    memory = HoldPolicy::remember({reading(claude, State::working, 8)}, memory, ignoring("claude"), now + 60);
    // Two rules in one call: pid 7 is in the old memory but not in the readings, and pid 8 is read
    // but ignored, so neither has an entry.
    EXPECT_TRUE(memory.instances.empty());

    PolicyMemory dated;
    dated.instances.insert(remembered(1, 100, none));
    const auto shifted = dated.shifted(60);
    // Stored times move later by the given seconds: now - 100 plus 60 is now - 40. An unset time
    // stays unset.
    EXPECT_EQ(shifted.instances.begin()->second, (PolicyMemory::Instance{now - 40, std::nullopt}));
}

} // namespace
} // namespace velkaro
