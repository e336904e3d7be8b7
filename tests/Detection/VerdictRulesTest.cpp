/*
 * Checks how evidence about an agent, sampled over time, becomes a verdict with a confidence and a
 * reason, plus an optional turn. Most cases are lists of timed steps that run feeds through a
 * Sampler, which hands the memory returned by one call of VerdictRules::readings to the next. The
 * verdict of the last step is compared, so earlier steps matter through the memory they leave.
 * Other tests call the helper rules directly with hand-made samples or memory to pin their
 * thresholds. Times are offsets from t0, and many cases come in pairs on either side of a limit.
 */
#include "Detection/VerdictRules.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velkaro {
namespace {

using Level = AgentDefinition::Level;
using Confidence = AgentVerdict::Confidence;
using Source = StateReport::Source;
using R = VerdictReason;

// A fixed origin keeps the tests independent of the real clock. Whole-second offsets from it are
// exact in a double, so instants can be compared with plain equality.
constexpr Date t0 = 1'760'000'000;

} // namespace

// Readable failures.
void PrintTo(const VerdictReason& reason, std::ostream* out) {
    *out << reason.code();
}
// These overloads sit in velkaro itself, with the unnamed namespace closed around them, because
// googletest finds PrintTo by argument-dependent lookup, which does not search an unnamed
// namespace. Confidence is printed as its number.
void PrintTo(const AgentVerdict& verdict, std::ostream* out) {
    *out << codedName(verdict.state) << "/" << static_cast<int>(verdict.confidence) << "/"
         << verdict.reason.code();
}
// The start is printed relative to t0, so a turn that began 2 s earlier reads as -2 and not as a
// ten-digit timestamp; "-" marks a turn without a known start.
void PrintTo(const AgentTurn& turn, std::ostream* out) {
    *out << "turn " << codedName(turn.state) << " since "
         << (turn.since ? std::to_string(*turn.since - t0) : "-") << (turn.failed ? " failed" : "");
}

namespace {

// Evidence with no sign of work, on which the tests add one sign at a time. The process starts an
// hour before t0, so a file stamp from shortly before t0 still falls within its life.
AgentEvidence agent(Level level = Level::activity, std::string id = "aider") {
    AgentEvidence e;
    e.agentID = std::move(id);
    e.displayName = "Agent";
    e.level = level;
    e.pid = 321;
    e.startTime = t0 - 3600;
    return e;
}

// Takes the evidence by value, so the base passed in stays unchanged and can be reused for the
// other steps of a case.
AgentEvidence with(AgentEvidence e, const std::function<void(AgentEvidence&)>& change) {
    change(e);
    return e;
}

// The parameters are not in member order: source comes second here but fourth in the report. Both
// seen and since matter to the rules: seen decides whether the report still counts, since says
// when its state began.
StateReport report(ReportedState state, Source source, Date seen, std::optional<Date> since = std::nullopt) {
    return {state, since, seen, source, std::nullopt, false, false};
}

AgentVerdict verdict(ReportedState state, Confidence confidence, VerdictReason reason) {
    return {state, confidence, reason};
}

const AgentVerdict working = verdict(ReportedState::working, Confidence::reported, R::reportsBusy());
const AgentVerdict waiting =
    verdict(ReportedState::waitingForUser, Confidence::reported, R::asksPermission());
const AgentVerdict atPrompt = verdict(ReportedState::idle, Confidence::reported, R::atPrompt());
AgentVerdict noActivity(std::int64_t minutes) {
    return verdict(ReportedState::idle, Confidence::inferredWeak, R::noActivity(minutes));
}

// Feeds frames of one agent through the rules, carrying the memory as the engine does.
class Sampler {
  public:
    explicit Sampler(DetectionSettings settings = {}) : settings_(std::move(settings)) {}

    // One call is one sample. The returned memory replaces the old one, so calls must be made in
    // time order, and a report or command seen now can still influence a later sample whose
    // evidence lacks it.
    AgentReading sample(Date at, const AgentEvidence& e) {
        EvidenceFrame frame;
        frame.at = at;
        frame.agents = {e};
        auto result = VerdictRules::readings(frame, memory_, settings_);
        memory_ = std::move(result.memory);
        return result.readings.at(0);
    }
    // The lookup goes by identity, so evidence with other signs but the same process finds the
    // same memory. at throws if the agent was not in the last frame.
    [[nodiscard]] const AgentMemory& memory(const AgentEvidence& e) const { return memory_.at(e.identity()); }

  private:
    DetectionSettings settings_;
    AgentMemoryMap memory_;
};

struct Step {
    double after; // seconds after t0
    AgentEvidence evidence;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    AgentVerdict verdict;                                        // of the last step
    // The two layers differ: an empty outer optional skips the check, while
    // std::optional<AgentTurn>{} demands that the reading has no turn.
    std::optional<std::optional<AgentTurn>> turn = std::nullopt; // checked when given
};

void run(const std::vector<Case>& cases, const DetectionSettings& settings = {}) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Sampler for each case keeps memory from leaking between cases. Only the reading of
        // the last step is compared, so a case must have at least one step.
        Sampler sampler(settings);
        AgentReading last;
        for (const auto& step : c.steps)
            last = sampler.sample(t0 + step.after, step.evidence);
        EXPECT_EQ(last.verdict, c.verdict);
        if (c.turn) {
            EXPECT_EQ(last.turn, *c.turn);
        }
    }
}

// The stamp is when the hook recorded its state, not when the sample is taken. Repeating the same
// stamp in later steps therefore stands for one old record that is still there.
AgentEvidence hooked(Level level, ReportedState state, Date stamp) {
    return with(agent(level), [&](AgentEvidence& e) {
        e.hookState = state;
        e.hookStateAt = stamp;
    });
}

TEST(VerdictRules, UserRulesBeatEverything) {
    DetectionSettings settings;
    settings.agentRules = {{"ignored", AgentRule::ignore}, {"always", AgentRule::alwaysWorkingWhileOpen}};
    // Both the hook and two running commands say working, so the idle verdict below can come from
    // nothing but the rule.
    const auto ignored = with(hooked(Level::activity, ReportedState::working, t0), [](auto& e) {
        e.agentID = "ignored";
        e.busyChildCommands = 2;
    });
    const auto always = with(agent(), [](auto& e) { e.agentID = "always"; });
    // Ruled agents get a reported confidence and no turn. The second step of the always-working
    // case comes 600 s after the first, beyond the 300 s for which past activity counts, so the
    // rule does not depend on recent signs.
    run(
        {
            {"ignored agent whose hooks say working",
             {{0, ignored}},
             verdict(ReportedState::idle, Confidence::reported, R::ignoredByRule()),
             std::optional<AgentTurn>{}},
            {"always-working agent with no sign at all",
             {{0, always}, {600, always}},
             verdict(ReportedState::working, Confidence::reported, R::alwaysWorkingByRule()),
             std::optional<AgentTurn>{}},
        },
        settings);

    // The memory of a ruled agent is still kept up to date.
    Sampler sampler(settings);
    (void)sampler.sample(t0, ignored);
    EXPECT_EQ(sampler.memory(ignored).hookWorkAt, t0);
    EXPECT_EQ(sampler.memory(ignored).lastCommandAt, t0);
}

TEST(VerdictRules, StatedStatesAgainstActivity) {
    // Has no since, which is why the waiting turn expected below has no start either.
    const auto sessionWaiting = report(ReportedState::waitingForUser, Source::claudeSessionFile, t0);
    run({
        {"session file waiting while a command runs",
         {{0, with(agent(Level::state),
                   [&](auto& e) {
                       // A running command outranks the waiting session, and the confidence drops
                       // from reported to inferredStrong because the verdict now rests on
                       // activity.
                       e.reported = sessionWaiting;
                       e.busyChildCommands = 1;
                   })}},
         verdict(ReportedState::working, Confidence::inferredStrong, R::runningCommand(1))},
        {"session file waiting once the command ended",
         {{0, with(agent(Level::state),
                   [&](auto& e) {
                       // The command was seen 2 s before the last step, yet the session's waiting
                       // wins again as soon as it has ended. A waiting hook record behaves
                       // differently: WaitEndedByLaterWork shows that a command ends it for good.
                       e.reported = sessionWaiting;
                       e.busyChildCommands = 1;
                   })},
          {2, with(agent(Level::state), [&](auto& e) { e.reported = sessionWaiting; })}},
         waiting,
         AgentTurn{ReportedState::waitingForUser, std::nullopt, false}},
        {"hook idle while a background job works",
         {{0, with(hooked(Level::state, ReportedState::idle, t0),
                   [](auto& e) { e.backgroundJobsWorking = 2; })}},
         verdict(ReportedState::working, Confidence::inferredStrong, R::backgroundJob(2))},
        {"fresh hook idle of a state agent whose session file says working",
         {{0, with(hooked(Level::state, ReportedState::idle, t0 - 5),
                   [](auto& e) {
                       // The session has been working since t0 - 2, later than the idle stamp at
                       // t0 - 5. The turn takes its start from this report.
                       e.reported = report(ReportedState::working, Source::claudeSessionFile, t0, t0 - 2);
                   })}},
         working,
         AgentTurn{ReportedState::working, t0 - 2, false}},
        {"fresh hook idle with nothing else",
         {{0, hooked(Level::state, ReportedState::idle, t0 - 5)}},
         atPrompt,
         AgentTurn{ReportedState::idle, std::nullopt, false}},
        {"fresh hook working of a state agent whose session went idle after the stamp",
         {{0, with(hooked(Level::state, ReportedState::working, t0 - 20),
                   [](auto& e) {
                       // The session went idle 15 s after the working stamp, so the older hook
                       // state gives way.
                       e.reported = report(ReportedState::idle, Source::claudeSessionFile, t0, t0 - 5);
                   })}},
         atPrompt},
        {"the same when the hook state is summarised by session",
         {{0, with(hooked(Level::state, ReportedState::working, t0 - 20),
                   [](auto& e) {
                       e.reported = report(ReportedState::idle, Source::claudeSessionFile, t0, t0 - 5);
                       // With this flag the same idle session no longer overrules the hook's
                       // working state.
                       e.hookStateBySession = true;
                   })}},
         working},
        {"hook working of a plug-in agent whose session went idle after the stamp: an idle turn",
         {{0, with(hooked(Level::activity, ReportedState::working, t0 - 20),
                   [](auto& e) {
                       // Verdict and turn are settled separately: at level activity the hook keeps
                       // the verdict at working, while the turn follows the session, which is idle
                       // and failed. With hookStateBySession, in the next case, the turn follows
                       // the hook as well.
                       e.reported = report(ReportedState::idle, Source::claudeSessionFile, t0, t0 - 5);
                       e.reported->failed = true;
                   })}},
         working,
         AgentTurn{ReportedState::idle, std::nullopt, true}},
        {"the same when the hook state is summarised by session: the hooks' turn",
         {{0, with(hooked(Level::activity, ReportedState::working, t0 - 20),
                   [](auto& e) {
                       e.reported = report(ReportedState::idle, Source::claudeSessionFile, t0, t0 - 5);
                       e.hookStateBySession = true;
                   })}},
         working,
         AgentTurn{ReportedState::working, std::nullopt, false}},
        {"a report not seen for more than 10 s no longer counts",
         {{0,
           with(agent(Level::state),
                [](auto& e) { e.reported = report(ReportedState::working, Source::claudeSessionFile, t0); })},
          {10.5, agent(Level::state)}},
         noActivity(0)},
        {"a report seen 10 s ago still counts",
         {{0,
           with(agent(Level::state),
                [](auto& e) { e.reported = report(ReportedState::working, Source::claudeSessionFile, t0); })},
          {10, agent(Level::state)}},
         working},
        {"a working transcript turn counts only while recent",
         {{0, with(agent(Level::state),
                   [](auto& e) {
                       // The age limit is exclusive: a turn begun 300 s ago no longer counts, one
                       // begun 299 s ago in the next case does. The session-file reports above
                       // carry their start into the turn, whereas a transcript's working turn is
                       // expected without one.
                       e.reported = report(ReportedState::working, Source::claudeTranscript, t0, t0 - 300);
                   })}},
         noActivity(0)},
        {"a recent working transcript turn",
         {{0, with(agent(Level::state),
                   [](auto& e) {
                       e.reported = report(ReportedState::working, Source::claudeTranscript, t0, t0 - 299);
                   })}},
         working,
         AgentTurn{ReportedState::working, std::nullopt, false}},
        {"a report that ended its turn gives an idle turn",
         {{0, with(agent(Level::state),
                   [](auto& e) {
                       e.reported = report(ReportedState::working, Source::codexRollout, t0, t0 - 30);
                       // Ending the turn changes the turn to idle but leaves the verdict at
                       // working, so the two must not be derived from each other.
                       e.reported->turnEnded = true;
                   })}},
         working,
         AgentTurn{ReportedState::idle, std::nullopt, false}},
        {"a failed idle report gives a failed turn",
         {{0, with(agent(Level::state),
                   [](auto& e) {
                       e.reported = report(ReportedState::idle, Source::codexRollout, t0);
                       e.reported->failed = true;
                   })}},
         atPrompt,
         AgentTurn{ReportedState::idle, std::nullopt, true}},
    });
}

TEST(VerdictRules, StaleAndFutureHookStamps) {
    // age is in seconds before t0; a negative age gives a stamp in the future.
    const auto stateWorking = [](double age) {
        return hooked(Level::state, ReportedState::working, t0 - age);
    };
    const auto pluginWorking = [](double age) {
        return hooked(Level::activity, ReportedState::working, t0 - age);
    };
    // The limits depend on the level. A state agent's working stamp counts up to and including 60
    // s. A plug-in agent's counts for less than 30 minutes, so 1799 s still works and 1800 s does
    // not, while its idle stamp does not expire. Waiting has no age limit, as the day-old stamp of
    // 86400 s shows. Past the limit the minutes come from what was seen: noActivity(30) after
    // watching for 1800 s, but noActivity(0) at first sight of an equally old stamp.
    run({
        {"state agent, working stamp 60 s old",
         {{0, stateWorking(60)}},
         working,
         AgentTurn{ReportedState::working, std::nullopt, false}},
        {"state agent, working stamp 61 s old: activity decides",
         {{0, stateWorking(61)}},
         noActivity(0),
         std::optional<AgentTurn>{}},
        {"state agent, stale idle stamp: activity decides",
         {{0, hooked(Level::state, ReportedState::idle, t0 - 61)}},
         noActivity(0),
         AgentTurn{ReportedState::idle, std::nullopt, false}},
        {"plug-in agent, stale idle stamp stays idle",
         {{0, hooked(Level::activity, ReportedState::idle, t0 - 600)}},
         atPrompt},
        {"plug-in agent, unchanged working stamp 20 minutes old",
         {{0, pluginWorking(0)}, {1200, pluginWorking(0)}},
         working},
        {"plug-in agent, unchanged working stamp 30 minutes old, seen all along",
         {{0, pluginWorking(0)}, {1800, pluginWorking(0)}},
         noActivity(30)},
        {"plug-in agent, unchanged working stamp 29:59 old", {{0, pluginWorking(1799)}}, working},
        {"plug-in agent, unchanged working stamp 30 minutes old",
         {{0, pluginWorking(1800)}},
         noActivity(0),
         AgentTurn{ReportedState::working, std::nullopt, false}},
        {"plug-in agent, stamp 30 minutes old but its session file says working",
         {{0, with(pluginWorking(1800),
                   [](auto& e) {
                       // A session that says working keeps the agent working past the hook's 30
                       // minutes, and the turn then starts where the report says it did.
                       e.reported = report(ReportedState::working, Source::codexRollout, t0, t0 - 1800);
                   })}},
         working,
         AgentTurn{ReportedState::working, t0 - 1800, false}},
        {"stamp 6 s ahead is ignored",
         {{0, hooked(Level::state, ReportedState::waitingForUser, t0 + 6)}},
         noActivity(0),
         std::optional<AgentTurn>{}},
        {"stamp 5 s ahead is used",
         {{0, hooked(Level::state, ReportedState::waitingForUser, t0 + 5)}},
         waiting},
        {"a waiting record has no age limit",
         {{0, hooked(Level::state, ReportedState::waitingForUser, t0 - 86400)}},
         waiting},
    });

    // A working record first seen with a stamp ahead starts its stretch now.
    Sampler sampler;
    (void)sampler.sample(t0, pluginWorking(-4));
    // The two fields treat a future stamp differently: hookWorkAt keeps it as recorded at t0 + 4,
    // while hookWorkSince is held to the sample time, so the stretch does not have a negative
    // length.
    EXPECT_EQ(sampler.memory(pluginWorking(-4)).hookWorkAt, t0 + 4);
    EXPECT_EQ(sampler.memory(pluginWorking(-4)).hookWorkSince, t0);
}

TEST(VerdictRules, WaitEndedByLaterWork) {
    const auto waitAt = [](Date stamp) { return hooked(Level::state, ReportedState::waitingForUser, stamp); };
    // Carries the same waiting stamp as waitAt(t0), so what ends the wait is the command and not a
    // newer record.
    const auto busy = with(waitAt(t0), [](auto& e) { e.busyChildCommands = 1; });
    // Work seen at 40 s ends the wait stamped at t0 for good: at 42 s the reason is a command 2 s
    // ago, and at 400 s it is 360 s ago, past the 300 s limit, hence noActivity(6). A record
    // stamped at 90 s is newer than that work and waits again. Session work needs a small margin
    // after the stamp: 1 s is too little, 3 s is enough.
    run({
        {"a command during a wait",
         {{0, waitAt(t0)}, {40, busy}},
         verdict(ReportedState::working, Confidence::inferredStrong, R::runningCommand(1))},
        {"after the command the same wait stays ended",
         {{0, waitAt(t0)}, {40, busy}, {42, waitAt(t0)}},
         verdict(ReportedState::working, Confidence::inferredStrong, R::workedRecently(2)),
         std::optional<AgentTurn>{}},
        {"still ended long after", {{0, waitAt(t0)}, {40, busy}, {400, waitAt(t0)}}, noActivity(6)},
        {"a new waiting record waits again", {{0, waitAt(t0)}, {40, busy}, {90, waitAt(t0 + 90)}}, waiting},
        {"session working 1 s after the stamp: the wait stays",
         {{0, with(waitAt(t0),
                   [](auto& e) {
                       e.reported = report(ReportedState::working, Source::claudeSessionFile, t0 + 1, t0 + 1);
                   })}},
         waiting},
        {"session working 3 s after the stamp: the wait ends",
         {{3, with(waitAt(t0),
                   [](auto& e) {
                       e.reported = report(ReportedState::working, Source::claudeSessionFile, t0 + 3, t0 + 3);
                   })}},
         working,
         AgentTurn{ReportedState::working, t0 + 3, false}},
        {"a file write 3 s after the stamp while the session works ends it too",
         {{3, with(waitAt(t0),
                   [](auto& e) {
                       e.reported =
                           report(ReportedState::working, Source::claudeSessionFile, t0 + 3, t0 - 10);
                       // The session began working 10 s before the stamp, which alone would not
                       // show that the wait is over; the write 3 s after the stamp does.
                       e.fileActivityAt = t0 + 3;
                   })}},
         working},
    });
}

TEST(VerdictRules, WorkAfterAnIdleStamp) {
    // An agent whose only hook is its stop hook: work after the idle stamp overrules it.
    const auto idleAt = [](Date stamp) { return hooked(Level::activity, ReportedState::idle, stamp); };
    // Work must come more than 10 s after the idle stamp to overrule it: a command at 10 s is
    // ignored, one at 11 s counts. It then holds for 300 s, so at 20 s the reason is
    // workedRecently(9), and at 311 s the agent is back at its prompt instead of reading
    // noActivity, because the idle stamp applies again. A newer stamp at 31 s cancels a write at
    // 25 s.
    run({
        {"a command exactly 10 s after the stamp does not count",
         {{10, with(idleAt(t0), [](auto& e) { e.busyChildCommands = 1; })}, {12, idleAt(t0)}},
         atPrompt},
        {"a command 11 s after the stamp, then nothing",
         {{11, with(idleAt(t0), [](auto& e) { e.busyChildCommands = 1; })}, {20, idleAt(t0)}},
         verdict(ReportedState::working, Confidence::inferredStrong, R::workedRecently(9))},
        {"until the activity release time has passed",
         {{11, with(idleAt(t0), [](auto& e) { e.busyChildCommands = 1; })}, {311, idleAt(t0)}},
         atPrompt},
        {"a held sleep assertion after the stamp",
         {{30, with(idleAt(t0), [](auto& e) { e.ownsSleepAssertion = true; })}},
         verdict(ReportedState::working, Confidence::inferredStrong, R::holdsSleepAssertion())},
        {"a session-file write after the stamp",
         {{30, with(idleAt(t0), [](auto& e) { e.fileActivityAt = t0 + 25; })}},
         verdict(ReportedState::working, Confidence::inferredStrong, R::writingSessionFile(5))},
        {"a new idle stamp forgets the earlier work",
         {{30, with(idleAt(t0), [](auto& e) { e.fileActivityAt = t0 + 25; })}, {32, idleAt(t0 + 31)}},
         atPrompt},
        {"agents of level state do not get this",
         {{30, with(hooked(Level::state, ReportedState::idle, t0 + 25),
                    [](auto& e) { e.fileActivityAt = t0 + 28; })}},
         atPrompt},
    });
}

TEST(VerdictRules, CursorApproval) {
    const Date turnStart = t0 - 60;
    const auto open = with(agent(Level::state, "cursor-desktop"), [&](auto& e) {
        e.reported = report(ReportedState::working, Source::cursorTranscript, t0, turnStart);
    });
    // childCommands, not busyChildCommands: a child that merely exists is enough to rule out a
    // pending approval.
    const auto withChild = with(open, [](auto& e) { e.childCommands = 1; });
    // The 15 s run from the first sample without a child command, not from the start of the turn,
    // which is already 60 s old at t0. The agent id decides whether the rule applies: with
    // "cursor" the same evidence stays working even after 30 s.
    run({
        {"open turn for 14 s", {{0, open}, {14, open}}, working},
        {"open turn for 15 s with nothing running",
         {{0, open}, {15, open}},
         verdict(ReportedState::waitingForUser, Confidence::inferredStrong, R::awaitsApproval()),
         AgentTurn{ReportedState::waitingForUser, std::nullopt, false}},
        {"a child command clears the signs at once", {{0, open}, {15, open}, {16, withChild}}, working},
        {"another agent never gets approval signs",
         {{0, with(open, [](auto& e) { e.agentID = "cursor"; })},
          {30, with(open, [](auto& e) { e.agentID = "cursor"; })}},
         working},
    });
    // Looks into the memory to make sure that the start of the approval signs is erased by the
    // child command, so a later quiet spell has to last the full 15 s again.
    Sampler sampler;
    (void)sampler.sample(t0, open);
    (void)sampler.sample(t0 + 15, open);
    (void)sampler.sample(t0 + 16, withChild);
    EXPECT_EQ(sampler.memory(open).approvalSignsSince, std::nullopt);

    // A stop record ends the transcript's turn unless the transcript kept growing after it.
    const auto stopped = [&](Date stop, std::optional<Date> lastWrite) {
        return with(open, [&](auto& e) {
            // The transcript still says working, so these cases show when the hook's idle stamp is
            // believed over it. A stop at t0 - 10 after a write at t0 - 20 ends the turn; a stop
            // at t0 - 25 with a write at t0 - 5 does not, since the transcript grew 20 s past it.
            // A stop from before the turn began belongs to an earlier turn.
            e.hookState = ReportedState::idle;
            e.hookStateAt = stop;
            e.fileActivityAt = lastWrite;
        });
    };
    run({
        {"stop 10 s after the last write",
         {{0, stopped(t0 - 10, t0 - 20)}},
         atPrompt,
         AgentTurn{ReportedState::idle, std::nullopt, false}},
        {"stop 20 s before the last write", {{0, stopped(t0 - 25, t0 - 5)}}, working},
        {"stop before the turn began", {{0, stopped(turnStart - 1, std::nullopt)}}, working},
    });
    // Writes up to and including 15 s after the stop are tolerated, 15.5 s is too late. With no
    // write known, a stop at the very start of the turn still ends it.
    EXPECT_TRUE(CursorApprovalRule::stopEnds(std::nullopt, t0 + 15, t0));
    EXPECT_FALSE(CursorApprovalRule::stopEnds(std::nullopt, t0 + 15.5, t0));
    EXPECT_TRUE(CursorApprovalRule::stopEnds(t0, std::nullopt, t0));
}

TEST(VerdictRules, StrongSignsAndTheirReasons) {
    DetectionSettings settings;
    const auto idle = agent();
    // Past activity counts for less than 300 s: at 299 s the agent is working, at 300 s it reads
    // noActivity(5). Among past signs the newest gives the reason, with its age in whole seconds,
    // rounded down. Signs present now are named in a fixed order: commands, then background jobs,
    // then a sleep assertion.
    run(
        {
            {"first sight, no sign at all", {{0, idle}}, noActivity(0), std::optional<AgentTurn>{}},
            {"a command 299 s ago",
             {{0, with(idle, [](auto& e) { e.busyChildCommands = 1; })}, {299, idle}},
             verdict(ReportedState::working, Confidence::inferredStrong, R::workedRecently(299))},
            {"a command 300 s ago",
             {{0, with(idle, [](auto& e) { e.busyChildCommands = 1; })}, {300, idle}},
             noActivity(5)},
            {"a file write 12 s ago, a command 40 s ago",
             {{0, with(idle, [](auto& e) { e.busyChildCommands = 1; })},
              {40, with(idle, [](auto& e) { e.fileActivityAt = t0 + 28; })}},
             verdict(ReportedState::working, Confidence::inferredStrong, R::writingSessionFile(12))},
            {"a command 12 s ago, a file write 40 s ago",
             {{0, with(idle, [](auto& e) { e.fileActivityAt = t0; })},
              {28, with(idle,
                        [](auto& e) {
                            e.busyChildCommands = 1;
                            // The write stamp stays at t0 in all three steps, as an untouched
                            // file's would. At 40 s the write is 40 s old and the command, last
                            // seen at 28 s, is 12 s old, so the command is named.
                            e.fileActivityAt = t0;
                        })},
              {40, with(idle, [](auto& e) { e.fileActivityAt = t0; })}},
             verdict(ReportedState::working, Confidence::inferredStrong, R::workedRecently(12))},
            {"a file write 12.9 s ago counts whole seconds",
             {{0, with(idle, [](auto& e) { e.fileActivityAt = t0 - 12.9; })}},
             verdict(ReportedState::working, Confidence::inferredStrong, R::writingSessionFile(12))},
            {"a file touched before the process started is no write",
             {{0, with(idle, [](auto& e) { e.fileActivityAt = e.startTime - 1; })}},
             noActivity(0)},
            {"a file-activity report is a write, not a statement",
             {{0, with(idle,
                       [](auto& e) {
                           // A report from this source is not taken as the agent stating its
                           // state: it yields inferredStrong instead of reported, and no turn.
                           e.reported = report(ReportedState::working, Source::fileActivity, t0);
                           e.reported->detail = "writing session files";
                       })}},
             verdict(ReportedState::working, Confidence::inferredStrong, R::writingSessionFile(0)),
             std::optional<AgentTurn>{}},
            {"running commands and jobs are named first",
             {{0, with(idle,
                       [](auto& e) {
                           e.busyChildCommands = 2;
                           e.backgroundJobsWorking = 1;
                           e.ownsSleepAssertion = true;
                       })}},
             verdict(ReportedState::working, Confidence::inferredStrong, R::runningCommand(2))},
            {"then background jobs",
             {{0, with(idle,
                       [](auto& e) {
                           e.backgroundJobsWorking = 1;
                           e.ownsSleepAssertion = true;
                       })}},
             verdict(ReportedState::working, Confidence::inferredStrong, R::backgroundJob(1))},
            {"then a held assertion",
             {{0, with(idle, [](auto& e) { e.ownsSleepAssertion = true; })}},
             verdict(ReportedState::working, Confidence::inferredStrong, R::holdsSleepAssertion())},
        },
        settings);

    // A file stamped in the future is a write now.
    EXPECT_EQ(VerdictRules::fileWrite(with(idle, [](auto& e) { e.fileActivityAt = t0 + 3; }), t0), t0);
}

TEST(ActivityInference, BucketThresholds) {
    using Sample = AgentMemory::CPUSample;
    const Date now = t0;
    // One sample of 2 s per bucket, at the bucket's middle.
    const auto buckets = [&](std::initializer_list<std::pair<int, double>> used) {
        // Buckets are 5 s wide, counted back from now. Bucket 2 gives now - 12.5, the middle of
        // the ages 10 to 15 s, well away from the edges.
        std::vector<Sample> samples;
        for (const auto& [bucket, cpu] : used)
            samples.push_back({now - bucket * 5 - 2.5, cpu, 2});
        return samples;
    };
    struct BucketCase {
        const char* name;
        std::vector<Sample> samples;
        bool steady;
    };
    // CPU use is steady when at least three of the six buckets reach 2 %, and they need not be
    // adjacent. 0.04 s of processor time over a 2 s sample is exactly 2 % and counts; 0.038 s is
    // 1.9 % and does not. Age 30 s would be a seventh bucket and falls out. A bucket with a total
    // interval of zero has no rate, so it must not be divided or counted as busy.
    const BucketCase cases[] = {
        {"no samples", {}, false},
        {"three busy buckets, spread out", buckets({{0, 0.04}, {2, 0.04}, {4, 0.04}}), true},
        {"two busy buckets", buckets({{0, 1.0}, {2, 1.0}}), false},
        {"three buckets at exactly 2 %", buckets({{1, 0.04}, {3, 0.04}, {5, 0.04}}), true},
        {"one bucket just under 2 %", buckets({{1, 0.038}, {3, 0.04}, {5, 0.04}}), false},
        {"samples in one bucket add up",
         {{now - 1, 0.02, 1}, {now - 2, 0.02, 1}, {now - 7, 0.04, 2}, {now - 12, 0.04, 2}},
         true},
        {"age 30 s falls out", {{now - 30, 1, 2}, {now - 7, 1, 2}, {now - 12, 1, 2}}, false},
        {"age 0 is the first bucket", {{now, 1, 2}, {now - 7, 1, 2}, {now - 12, 1, 2}}, true},
        {"a sample from the future counts nowhere",
         {{now + 1, 1, 2}, {now - 7, 1, 2}, {now - 12, 1, 2}},
         false},
        {"a bucket of zero interval is not busy",
         {{now - 1, 1, 0}, {now - 7, 1, 2}, {now - 12, 1, 2}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerdictRules::hasSteadyCPU(c.samples, now), c.steady);
    }
}

TEST(ActivityInference, SamplesAreKeptForThirtySeconds) {
    AgentMemory memory;
    auto e = agent();
    e.subtreeCPUSeconds = 0.5;
    // Without an interval the 0.5 s cannot be turned into a rate, so no sample may be stored even
    // though processor time was used.
    e.sampleInterval = 0; // first sample of a process or after a gap
    VerdictRules::noteCPU(e, memory, t0);
    EXPECT_TRUE(memory.cpuSamples.empty());

    e.sampleInterval = 2;
    // Sixteen samples go in, at 0 to 30 s. When the last arrives the first is 30 s old and is
    // dropped, which leaves fifteen, starting at t0 + 2.
    for (int i = 0; i <= 15; ++i)
        VerdictRules::noteCPU(e, memory, t0 + 2 * i);
    EXPECT_EQ(memory.cpuSamples.size(), 15u); // ages 0 to 28 s
    EXPECT_EQ(memory.cpuSamples.front().at, t0 + 2);
    EXPECT_EQ(memory.lastCPUAt, t0 + 30);
}

TEST(ActivityInference, WeakEvidenceCap) {
    DetectionSettings settings; // rel 300 s, cap 1800 s
    Sampler sampler(settings);
    const auto spinning = with(agent(), [](auto& e) {
        e.subtreeCPUSeconds = 0.1; // 5 % of a core
        e.sampleInterval = 2;
    });
    AgentReading reading;
    std::optional<double> steadyFrom, capReached;
    // The loop stops at the first capped reading. 2400 s is just an upper bound: steady use begins
    // within 12 s and the cap follows 1800 s later, so a cap that never comes ends the loop and
    // fails the assertion below.
    for (double t = 0; t <= 2400 && !capReached; t += 2) {
        reading = sampler.sample(t0 + t, spinning);
        const auto kind = reading.verdict.reason.kind;
        if (kind == VerdictReason::Kind::onlyWeakSigns) {
            capReached = t;
        } else if (kind == VerdictReason::Kind::cpuActivity && !steadyFrom) {
            steadyFrom = t;
        } else if (steadyFrom) {
            // Once processor use is steady the reason must not flicker before the cap, so each
            // sample in between is checked.
            ASSERT_EQ(reading.verdict.reason, R::cpuActivity()) << t;
        }
    }
    ASSERT_TRUE(steadyFrom && capReached);
    // Sampled every 2 s, the third bucket gets its first sample at 10 s, when the sample from t0
    // reaches that age.
    EXPECT_LE(*steadyFrom, 12); // three busy buckets
    EXPECT_EQ(*capReached - *steadyFrom, 1800) << "capped when weak signs alone lasted the cap";
    // 1800 s of weak signs give the 30 in the reason. The processor is still busy at this point;
    // the cap alone turns the verdict to idle.
    EXPECT_EQ(reading.verdict, verdict(ReportedState::idle, Confidence::inferredWeak, R::onlyWeakSigns(30)));
    EXPECT_EQ(reading.verdict.reason.text(), "Using the processor for 30 minutes with no other sign of work");

    // A single busy command resets the stretch.
    reading = sampler.sample(t0 + *capReached + 2, with(spinning, [](auto& e) { e.busyChildCommands = 1; }));
    EXPECT_EQ(reading.verdict,
              verdict(ReportedState::working, Confidence::inferredStrong, R::runningCommand(1)));
    // Both fields must be cleared together, so that later processor use starts a new stretch with
    // the full cap ahead of it.
    EXPECT_EQ(sampler.memory(spinning).weakOnlySince, std::nullopt);
    EXPECT_FALSE(sampler.memory(spinning).weakCapped);
}

TEST(ActivityInference, PausesShorterThanTheCapDoNotRestartIt) {
    AgentMemory memory;
    DetectionSettings settings;
    // Starts in the middle of a weak stretch that is already 1000 s long, which avoids feeding
    // hundreds of samples.
    memory.lastCPUAt = t0;
    memory.weakOnlySince = t0 - 1000;
    // 10 minutes of pause: nothing changes (the agent reads noActivity meanwhile).
    VerdictRules::noteWeakOnly(memory, /*statesWork=*/false, settings, t0 + 600);
    EXPECT_EQ(memory.weakOnlySince, t0 - 1000);
    // The reading and the stretch go different ways here: 600 s without processor use is past the
    // 300 s release, so the agent reads noActivity(10), while weakOnlySince stays put.
    EXPECT_EQ(VerdictRules::inferredVerdict(agent(), memory, settings, t0 + 600), noActivity(10));
    // Processor use again: the stretch goes on and reaches the cap.
    memory.lastCPUAt = t0 + 800;
    // The stretch is measured from its first start, pause included: 1000 s before t0 plus 800 s
    // after it is 1800 s, exactly the cap.
    VerdictRules::noteWeakOnly(memory, false, settings, t0 + 800);
    EXPECT_TRUE(memory.weakCapped);
    // A pause as long as the cap restarts it.
    VerdictRules::noteWeakOnly(memory, false, settings, t0 + 800 + 1800);
    EXPECT_EQ(memory.weakOnlySince, std::nullopt);
    EXPECT_FALSE(memory.weakCapped);
}

TEST(VerdictRules, MemoryFollowsTheFrame) {
    const auto a = agent();
    // Shares the agent id with a and differs in pid, so the two are told apart as separate
    // processes of one agent.
    const auto b = with(agent(), [](auto& e) { e.pid = 999; });
    DetectionSettings settings;
    EvidenceFrame frame;
    frame.at = t0;
    frame.agents = {a, b};
    auto first = VerdictRules::readings(frame, {}, settings);
    ASSERT_EQ(first.readings.size(), 2u);
    // Readings come in the order of the frame's agents.
    EXPECT_EQ(first.readings[1].identity, b.identity());
    EXPECT_EQ(first.memory.size(), 2u);

    frame.at = t0 + 2;
    // One frame without an agent is enough to drop its memory; there is no grace period. When a
    // returns at t0 + 4 its history starts over, while b, present throughout, keeps firstSeenAt at
    // t0.
    frame.agents = {b};
    auto second = VerdictRules::readings(frame, first.memory, settings);
    EXPECT_EQ(second.memory.size(), 1u);
    EXPECT_FALSE(second.memory.contains(a.identity()));

    frame.at = t0 + 4;
    frame.agents = {a, b};
    auto third = VerdictRules::readings(frame, second.memory, settings);
    EXPECT_EQ(third.memory.at(a.identity()).firstSeenAt, t0 + 4); // back with a fresh memory
    EXPECT_EQ(third.memory.at(b.identity()).firstSeenAt, t0);

    frame.agents.clear();
    // An empty frame clears the memory as well, although the memory passed in still holds both
    // agents.
    const auto empty = VerdictRules::readings(frame, third.memory, settings);
    EXPECT_TRUE(empty.readings.empty());
    EXPECT_TRUE(empty.memory.empty());
}

} // namespace
} // namespace velkaro
