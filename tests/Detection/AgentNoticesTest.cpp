/*
 * Drives AgentNoticeReducer through timed samples of agent states and checks which waiting and
 * finished notices come out, and when. Short builders make readings, a list of steps pairs them
 * with a time in seconds and the user's situation, and transcript() turns the decisions and
 * notices of each update into text lines that a case compares whole. Time is passed in with each
 * update, so no test sleeps. The reducer keeps its state between updates, so the order and spacing
 * of the steps matter: a step is a moment at which something can be noticed or told. One test
 * looks at the notice fields directly, because the text lines leave out labels and owners.
 */
#include "Detection/AgentNotices.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace velkaro {
namespace {

using State = ReportedState;
using Outcome = AgentNoticeDecision::Outcome;

// With onlyWhenAway off, the front app and the user's activity hold nothing back, so cases that
// use these settings depend on states and times alone.
constexpr AgentNoticeSettings allOn{.waiting = true, .finished = true, .onlyWhenAway = false};

// A start of 0 stands for "derive it from the pid": pid 1 gets 101 at each step and so stays the
// same process. Another start, such as 500, makes a second process under the same pid.
ProcessIdentity identity(int pid, double start = 0) {
    return {pid, start == 0 ? 100.0 + pid : start};
}

// The agent id and display name are fixed, so readings with different pids are several processes
// of one agent. The reducer has to tell them apart by identity.
AgentReading reading(int pid, State verdict, std::optional<AgentTurn> turn = std::nullopt,
                     VerdictReason reason = VerdictReason::atPrompt(), double start = 0) {
    AgentReading r;
    r.agentID = "claude";
    r.displayName = "Claude Code";
    r.identity = identity(pid, start);
    r.verdict = {.state = verdict, .confidence = AgentVerdict::Confidence::reported, .reason = reason};
    r.turn = turn;
    return r;
}
// This and the next two builders set no turn, so the verdict's state is the one that counts.
AgentReading W(int pid) {
    return reading(pid, State::working);
}
AgentReading Q(int pid) {
    return reading(pid, State::waitingForUser);
}
AgentReading I(int pid) {
    return reading(pid, State::idle);
}
// A reading whose reported turn differs from its verdict: the turn decides.
AgentReading turn(int pid, State state, std::optional<Date> since = std::nullopt, bool failed = false) {
    // The verdict stays idle whatever the turn says, so a case can pass only if the reducer reads
    // the turn's state. The time in since is on the same clock as the step times and may lie
    // before or after the step.
    return reading(pid, State::idle, AgentTurn{.state = state, .since = since, .failed = failed});
}

// What the user's situation is in one step.
struct Situation {
    // The defaults hold back no notice; a case overrides just what it is about.
    bool active = true;
    AgentNoticeSettings settings = allOn;
    // inputOf() builds the key from the pid with the derived start time, so an owner given here
    // does not apply to a reading made with its own start.
    std::vector<std::pair<int, int>> owners{}; // agent pid, owner pid
    std::optional<std::int32_t> frontmostPid{};
    bool userActive = false;
};

// The situation has a default, so most steps are written as a time and readings. Times need not
// rise: one case steps backwards to imitate a clock that was set back.
struct Step {
    double t;
    std::vector<AgentReading> readings;
    Situation situation = {};
};

// Labels stay empty here, since no transcript line shows them.
AgentNoticeInput inputOf(const Step& step) {
    AgentNoticeInput input{.readings = step.readings,
                           .labels = {},
                           .owners = {},
                           .frontmostPid = step.situation.frontmostPid,
                           .userActive = step.situation.userActive,
                           .settings = step.situation.settings,
                           .active = step.situation.active};
    for (const auto& [pid, owner] : step.situation.owners)
        input.owners[identity(pid)] = owner;
    return input;
}

// One decimal keeps steps such as 13.9 and 14 apart, and the trailing space separates the time
// from the text after it.
std::string stamp(double t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f ", t);
    return buffer;
}

// Each step's decisions as log lines, then its notices as "notice <kind> <pids>", each
// line led by the step's time.
std::vector<std::string> transcript(const std::vector<Step>& steps, AgentNoticeReducer& reducer) {
    std::vector<std::string> lines;
    for (const Step& step : steps) {
        // The update has to run before decisions() is read, which then holds the outcome of that
        // update alone. If decisions piled up, a skip at 0.0 would show up again under each later
        // step.
        const auto notices = reducer.update(inputOf(step), step.t);
        for (const auto& decision : reducer.decisions())
            lines.push_back(stamp(step.t) + decision.logLine());
        for (const auto& notice : notices) {
            std::string line = stamp(step.t) + "notice " +
                               (notice.kind == AgentNoticeKind::waiting ? "waiting" : "finished");
            // Sessions told together share one line, as in "15.0 notice waiting 1 2 3", while
            // separate notices give separate lines. The expected text therefore checks the
            // grouping too.
            for (const auto& session : notice.sessions)
                line += " " + std::to_string(session.identity.pid);
            lines.push_back(line);
        }
    }
    return lines;
}

// Starts from a new reducer, so no case inherits sessions or pending notices from the one before.
std::vector<std::string> transcript(const std::vector<Step>& steps) {
    AgentNoticeReducer reducer;
    return transcript(steps, reducer);
}

// The lines are compared exactly and in order. An empty list claims that nothing was told and that
// no decision was recorded either.
struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> lines;
};

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transcript(c.steps), c.lines);
}

// A wait has to last 3 s before it is told. In the first case the question of second 11 is still
// silent at 13.9 and is told at 14, once. A state change is handled before due notices are sent,
// so a wait from 10 that has ended by the sample at 13 is withdrawn although 3 s have passed.
TEST(AgentNoticeReducer, WaitingNotices) {
    // In the grouping case pids 1, 2 and 3 start to wait at 10, 11 and 12. By 15 the last of them
    // has waited 3 s, and the three share one notice. Pids 4 and 5 start at 15 and 15.5 and are
    // due together at 18.5, but two are too few to merge, so each gets its own.
    const Case cases[] = {
        {"waiting at launch is never told until the state changes",
         {{0, {Q(1)}}, {5, {Q(1)}}, {10, {W(1)}}, {11, {Q(1)}}, {13.9, {Q(1)}}, {14, {Q(1)}}, {20, {Q(1)}}},
         {"0.0 waiting skipped pid 1: it waited already at launch", "14.0 waiting fired pid 1",
          "14.0 notice waiting 1"}},
        {"a wait shorter than the gate is withdrawn",
         {{0, {W(1)}}, {10, {Q(1)}}, {11.6, {W(1)}}, {20, {W(1)}}},
         {"11.6 waiting skipped pid 1: the wait ended after 1.6 s"}},
        {"a wait that ends in the first update 3 s after it began is still withdrawn",
         {{0, {W(1)}}, {10, {Q(1)}}, {13, {I(1)}}, {20, {I(1)}}},
         {"13.0 waiting skipped pid 1: the wait ended after 3.0 s", "20.0 finished fired pid 1 after 13 s",
          "20.0 notice finished 1"}},
        {"a wait seen for 3 s is told",
         {{0, {W(1)}}, {10, {Q(1)}}, {12, {Q(1)}}, {13, {Q(1)}}, {14, {Q(1)}}},
         {"13.0 waiting fired pid 1", "13.0 notice waiting 1"}},
        {"a process that vanishes while waiting only has its wait withdrawn",
         {{0, {W(1)}}, {10, {Q(1)}}, {11, {}}, {20, {}}},
         {"11.0 waiting skipped pid 1: the wait ended after 1.0 s"}},
        {"three waiting within 2 s make one notice, two make one each",
         {{0, {W(1), W(2), W(3), W(4), W(5)}},
          {10, {Q(1), W(2), W(3), W(4), W(5)}},
          {11, {Q(1), Q(2), W(3), W(4), W(5)}},
          {12, {Q(1), Q(2), Q(3), W(4), W(5)}},
          {15, {Q(1), Q(2), Q(3), Q(4), W(5)}},
          {15.5, {Q(1), Q(2), Q(3), Q(4), Q(5)}},
          {18.5, {Q(1), Q(2), Q(3), Q(4), Q(5)}}},
         {"15.0 waiting fired pid 1", "15.0 waiting fired pid 2", "15.0 waiting fired pid 3",
          "15.0 notice waiting 1 2 3", "18.5 waiting fired pid 4", "18.5 waiting fired pid 5",
          "18.5 notice waiting 4", "18.5 notice waiting 5"}},
        {"several processes of one agent are told one by one",
         {{0, {W(1), W(2)}}, {10, {Q(1), Q(2)}}, {13, {Q(1), Q(2)}}},
         {"13.0 waiting fired pid 1", "13.0 waiting fired pid 2", "13.0 notice waiting 1",
          "13.0 notice waiting 2"}},
        {"a new question after a told one waits for the next change",
         {{0, {W(1)}}, {10, {Q(1)}}, {13, {Q(1)}}, {14, {W(1)}}, {15, {Q(1)}}, {18, {Q(1)}}},
         {"13.0 waiting fired pid 1", "13.0 notice waiting 1", "18.0 waiting fired pid 1",
          "18.0 notice waiting 1"}},
    };
    for (const auto& c : cases)
        check(c);
}

// The gate for a finish is 2 s of idleness. The work time runs from the start of work to the
// moment of going idle, not to the telling, and includes waits and short breaks: work from 10, a
// question at 20 and idle at 21 give 11 s, told at 23. Once a wait has been told, going idle from
// it brings no finished notice.
TEST(AgentNoticeReducer, FinishedNotices) {
    // A finish that is due is held while another that began within 2 s of it is not yet due. With
    // idle times 10, 11.5 and 12.5, pid 1 is due at 12 but goes out with pid 2 at 13.5; pid 3
    // began 2.5 s after pid 1 and follows at 14.5. Exactly 2 s still counts as close: in the
    // restart case the old process is gone at 10 and the new one at 12, and both are told at 14.
    const Case cases[] = {
        {"finished is told 2 s after the agent goes idle, with its work time",
         {{0, {I(1)}}, {10, {W(1)}}, {20, {I(1)}}, {21.9, {I(1)}}, {22, {I(1)}}},
         {"22.0 finished fired pid 1 after 10 s", "22.0 notice finished 1"}},
        {"work that resumes within 2 s withdraws it; the next notice counts from the first start",
         {{0, {I(1)}}, {10, {W(1)}}, {20, {I(1)}}, {21.5, {W(1)}}, {30, {I(1)}}, {32, {I(1)}}},
         {"21.5 finished skipped pid 1: working again after 1.5 s", "32.0 finished fired pid 1 after 20 s",
          "32.0 notice finished 1"}},
        {"a finish right after a wait: the wait is withdrawn and the work is told as finished",
         {{0, {I(1)}}, {10, {W(1)}}, {20, {Q(1)}}, {21, {I(1)}}, {23, {I(1)}}},
         {"21.0 waiting skipped pid 1: the wait ended after 1.0 s", "23.0 finished fired pid 1 after 11 s",
          "23.0 notice finished 1"}},
        {"a question before the finished notice is told replaces it",
         {{0, {I(1)}}, {10, {W(1)}}, {20, {I(1)}}, {21, {Q(1)}}, {22.5, {Q(1)}}, {24, {Q(1)}}, {30, {I(1)}}},
         {"24.0 finished skipped pid 1: it asks a question, and that was told", "24.0 waiting fired pid 1",
          "24.0 notice waiting 1"}},
        {"a told wait that ends in idle gives no finished notice",
         {{0, {I(1)}}, {10, {W(1)}}, {20, {Q(1)}}, {23, {Q(1)}}, {30, {I(1)}}, {40, {I(1)}}},
         {"23.0 waiting fired pid 1", "23.0 notice waiting 1"}},
        {"a wait without a known work start that ends in idle gives no finished notice",
         {{0, {Q(1)}}, {10, {I(1)}}, {20, {I(1)}}},
         {"0.0 waiting skipped pid 1: it waited already at launch"}},
        {"waiting does not end a stretch of work",
         {{0, {I(1)}}, {10, {W(1)}}, {20, {Q(1)}}, {23, {Q(1)}}, {30, {W(1)}}, {40, {I(1)}}, {42, {I(1)}}},
         {"23.0 waiting fired pid 1", "23.0 notice waiting 1", "42.0 finished fired pid 1 after 30 s",
          "42.0 notice finished 1"}},
        {"a process that vanishes while working is finished up to now",
         {{0, {W(1)}}, {10, {}}, {12, {}}},
         {"12.0 finished fired pid 1 after 10 s", "12.0 notice finished 1"}},
        {"two agents 1.5 s apart are told together as two notices; one 2.5 s after the first later",
         {{0, {W(1), W(2), W(3)}},
          {10, {I(1), W(2), W(3)}},
          {11.5, {I(1), I(2), W(3)}},
          {12.5, {I(1), I(2), I(3)}},
          {13.4, {I(1), I(2), I(3)}},
          {13.5, {I(1), I(2), I(3)}},
          {14.5, {I(1), I(2), I(3)}}},
         {"13.5 finished fired pid 1 after 10 s", "13.5 finished fired pid 2 after 12 s", // 11.5 rounds up
          "13.5 notice finished 1", "13.5 notice finished 2", "14.5 finished fired pid 3 after 13 s",
          "14.5 notice finished 3"}},
        {"a process restarted under the same pid is another process",
         {{0, {W(1)}},
          {10, {reading(1, State::working, std::nullopt, VerdictReason::atPrompt(), 500)}},
          {12, {}},
          {14, {}}},
         {"14.0 finished fired pid 1 after 10 s", "14.0 finished fired pid 1 after 2 s",
          "14.0 notice finished 1", "14.0 notice finished 1"}},
        {"nothing finishes in the first update", {{0, {I(1)}}, {5, {I(1)}}}, {}},
    };
    for (const auto& c : cases)
        check(c);
}

// For a process already known, the turn's start counts only back to the previous sample, as the
// process was seen idle then. With samples at 0 and 10 and idle at 20, a start of 5 gives 15 s,
// while -30 is cut to 0 and gives 20 s. A newly seen process has no such limit, so -30 gives 50 s.
// A start of 25 lies ahead of the sample at 10, which is used instead.
TEST(AgentNoticeReducer, WorkStartFromTheTurn) {
    // In the last case the verdict is idle at 10 and 20, so without the turn no work would be seen
    // to start and end, and there would be nothing to withdraw at 22.
    const Case cases[] = {
        {"a turn's start since the last sample counts from the turn",
         {{0, {I(1)}}, {10, {turn(1, State::working, 5)}}, {20, {I(1)}}, {22, {I(1)}}},
         {"22.0 finished fired pid 1 after 15 s", "22.0 notice finished 1"}},
        {"a turn that began before the last sample counts from that sample",
         {{0, {I(1)}}, {10, {turn(1, State::working, -30)}}, {20, {I(1)}}, {22, {I(1)}}},
         {"22.0 finished fired pid 1 after 20 s", "22.0 notice finished 1"}},
        {"a newly seen process counts from its turn's start",
         {{0, {I(2)}}, {10, {I(2), turn(1, State::working, -30)}}, {20, {I(2)}}, {22, {I(2)}}},
         {"22.0 finished fired pid 1 after 50 s", "22.0 notice finished 1"}},
        {"a turn start after now is ignored",
         {{0, {I(1)}}, {10, {turn(1, State::working, 25)}}, {20, {I(1)}}, {22, {I(1)}}},
         {"22.0 finished fired pid 1 after 10 s", "22.0 notice finished 1"}},
        {"the turn's state wins over the verdict",
         {{0, {I(1)}}, {10, {turn(1, State::working)}}, {20, {turn(1, State::idle)}}, {22, {W(1)}}},
         {"22.0 finished skipped pid 1: working again after 2.0 s"}},
    };
    for (const auto& c : cases)
        check(c);
}

// Being off, paused or at the agent's app acts at once and for good: a candidate is dropped or
// skipped in that very update, without waiting for its gate, and does not come back when the
// condition ends.
TEST(AgentNoticeReducer, SwitchesPauseFrontAndRules) {
    const Situation paused{.active = false};
    const Situation finishedOff{.settings = {.waiting = true, .finished = false, .onlyWhenAway = false}};
    const Situation waitingOff{.settings = {.waiting = false, .finished = true, .onlyWhenAway = false}};
    const AgentNoticeSettings away{.waiting = true, .finished = true, .onlyWhenAway = true};
    // Holding a notice back takes all four parts together: the setting, a known owner, that owner
    // in front and an active user. The situations below each take one part away.
    const Situation atItsApp{.settings = away, .owners = {{1, 77}}, .frontmostPid = 77, .userActive = true};
    const Situation idleAtItsApp{
        .settings = away, .owners = {{1, 77}}, .frontmostPid = 77, .userActive = false};
    // No owners are passed, so the outcome depends on what the reducer remembers. Pid 1, whose
    // owner came with an earlier sample, is skipped, while pid 2, which never had one, is told.
    const Situation ownerUnknown{.settings = away, .frontmostPid = 77, .userActive = true};
    // Pid 3 has an owner here, so its notice is told because app 78 is in front and not because
    // the owner is unknown.
    const Situation inOtherApp{
        .settings = away, .owners = {{1, 77}, {3, 77}}, .frontmostPid = 78, .userActive = true};
    // The state says working, but the reason marks it as set by a rule, and the reducer treats the
    // process as if it were not listed. A real working session that gets this reading therefore
    // counts as gone and finishes.
    const AgentReading byRule =
        reading(1, State::working, std::nullopt, VerdictReason::alwaysWorkingByRule());
    const AgentReading ignored = reading(1, State::idle, std::nullopt, VerdictReason::ignoredByRule());

    // With waiting switched off, the question at 10 is never told, so the finish at 20 still is,
    // with the full 20 s. In the pause case pid 1 loses its pending wait at 11 and pid 2 is
    // skipped at 12, the moment it goes idle; the active step at 20 brings neither back.
    const Case cases[] = {
        {"finished switched off: no finished decisions at all",
         {{0, {W(1)}, finishedOff}, {10, {I(1)}, finishedOff}, {12, {I(1)}, finishedOff}},
         {}},
        {"switching finished off drops a pending notice without a decision",
         {{0, {W(1)}}, {10, {I(1)}}, {11, {I(1)}, finishedOff}, {13, {I(1)}}},
         {}},
        {"waiting switched off: the question gives nothing, the finish is told",
         {{0, {W(1)}, waitingOff},
          {10, {Q(1)}, waitingOff},
          {13, {Q(1)}, waitingOff},
          {20, {I(1)}, waitingOff},
          {22, {I(1)}, waitingOff}},
         {"22.0 finished fired pid 1 after 20 s", "22.0 notice finished 1"}},
        {"a pause drops pending notices and skips new ones",
         {{0, {W(1), W(2)}},
          {10, {Q(1), W(2)}},
          {11, {Q(1), W(2)}, paused},
          {12, {Q(1), I(2)}, paused},
          {20, {Q(1), I(2)}}},
         {"11.0 waiting skipped pid 1: agent zumbrel is off or paused",
          "12.0 finished skipped pid 2: agent zumbrel is off or paused"}},
        {"the user at the agent's app: the new notice is skipped",
         {{0, {W(1)}, atItsApp}, {10, {Q(1)}, atItsApp}, {20, {Q(1)}, atItsApp}},
         {"10.0 waiting skipped pid 1: front app is its app"}},
        {"the user coming to the agent's app drops the pending notice",
         {{0, {W(1)}, inOtherApp},
          {10, {I(1)}, inOtherApp},
          {11, {I(1)}, atItsApp},
          {20, {I(1)}, inOtherApp}},
         {"11.0 finished skipped pid 1: front app is its app"}},
        {"the owner is remembered from an earlier sample",
         {{0, {W(1)}, atItsApp}, {10, {Q(1)}, ownerUnknown}},
         {"10.0 waiting skipped pid 1: front app is its app"}},
        {"an idle user, an unknown owner or another app in front: told",
         {{0, {W(1), W(2), W(3)}, idleAtItsApp},
          {10, {Q(1), W(2), W(3)}, idleAtItsApp},
          {13, {Q(1), W(2), W(3)}, idleAtItsApp},
          {20, {Q(1), Q(2), W(3)}, ownerUnknown},
          {23, {Q(1), Q(2), W(3)}, ownerUnknown},
          {30, {Q(1), Q(2), Q(3)}, inOtherApp},
          {33, {Q(1), Q(2), Q(3)}, inOtherApp}},
         {"13.0 waiting fired pid 1", "13.0 notice waiting 1", "23.0 waiting fired pid 2",
          "23.0 notice waiting 2", "33.0 waiting fired pid 3", "33.0 notice waiting 3"}},
        {"a reading under the user's rule neither creates nor ends a session",
         {{0, {byRule}}, {10, {byRule}}, {20, {ignored}}, {30, {}}},
         {}},
        {"a rule set while a process works makes it gone",
         {{0, {W(1)}}, {10, {byRule}}, {12, {byRule}}},
         {"12.0 finished fired pid 1 after 10 s", "12.0 notice finished 1"}},
    };
    for (const auto& c : cases)
        check(c);
}

// The label and owner are given at 0 and removed at 10, yet the notice at 12 needs both. The
// reducer has to keep the last known values and let a newer label replace the old one.
TEST(AgentNoticeReducer, NoticeSessionsCarryTheCurrentLabelOwnerAndFailure) {
    AgentNoticeReducer reducer;
    // The same input object is changed from step to step, so whatever is not overwritten or
    // cleared carries over into the next update.
    AgentNoticeInput input{.settings = allOn, .active = true};
    input.readings = {W(1)};
    input.labels[identity(1)] = "fix the build";
    input.owners[identity(1)] = 77;
    (void)reducer.update(input, 0);

    input.readings = {turn(1, State::idle, std::nullopt, /*failed=*/true)};
    input.labels.clear(); // the label is remembered
    input.owners.clear();
    // The finish is only pending at 10, and its 2 s end at 12.
    EXPECT_TRUE(reducer.update(input, 10).empty());

    input.labels[identity(1)] = "fix the build, again"; // renamed while pending
    const auto notices = reducer.update(input, 12);
    ASSERT_EQ(notices.size(), 1u);
    // The whole notice is compared: the owner 77 is remembered from second 0, the label is the one
    // given at 12, and the 10 s of work run from 0 to 10.
    EXPECT_EQ(notices[0], (AgentNotice{.kind = AgentNoticeKind::finished,
                                       .sessions = {{.identity = identity(1),
                                                     .agentID = "claude",
                                                     .displayName = "Claude Code",
                                                     .label = "fix the build, again",
                                                     .ownerPid = 77,
                                                     .workedFor = 10,
                                                     .failed = true}}}));
    EXPECT_EQ(
        reducer.decisions(),
        (std::vector<AgentNoticeDecision>{
            {.kind = AgentNoticeKind::finished, .pid = 1, .outcome = Outcome::told(), .workedFor = 10}}));

    // A waiting notice never carries a failure or a work time.
    input.readings = {turn(1, State::waitingForUser, std::nullopt, /*failed=*/true)};
    (void)reducer.update(input, 20);
    // The question came at 20, so 23 is the first moment at which its 3 s are over.
    const auto waiting = reducer.update(input, 23);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_FALSE(waiting[0].sessions[0].failed);
    EXPECT_EQ(waiting[0].sessions[0].workedFor, std::nullopt);

    // Printing a session gives its type name alone, so neither the label nor any other field shows
    // up in output.
    std::ostringstream printed;
    printed << waiting[0].sessions[0];
    EXPECT_EQ(printed.str(), "AgentNotice.Session");
}

TEST(AgentNoticeReducer, CandidatesDatedAfterNowAreDropped) {
    // The clock was set back between two samples: what became pending "later" is dropped.
    const Case c{"clock set back", {{0, {W(1)}}, {10, {Q(1)}}, {5, {Q(1)}}, {20, {Q(1)}}}, {}};
    // The wait is pending since 10, which lies ahead of the sample at 5, so it goes without a
    // decision. At 20 the agent still waits, but with no change of state there is no new
    // candidate, and the transcript stays empty.
    check(c);
}

} // namespace
} // namespace velkaro
