/*
 * Checks how MenuModel turns a PanelInput into what the panel shows: pose, title and subtitle,
 * agent groups, attention line, battery line and bar. A test builds readings, puts them into an
 * input, adds clock entries, labels, hosts or hints, and calls a MenuModel function, with the
 * fixed time `now` where one is needed. Those side tables are keyed by process identity, so an
 * entry reaches a row only if pid and start both match the reading. The tests share constants and
 * helpers but no changing state. Expected clock times depend on the time zone and locale that the
 * input helper sets.
 */
#include "UI/Panel/Model/MenuModel.hpp"

#include "Detection/HumaneDuration.hpp"
#include "UI/Panel/Model/PanelText.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace velkaro {
namespace {

// Expected clock times count from here: now + 3600 reads 09:00 and now + 7500 reads 10:05.
// Changing it breaks the texts in many tests.
constexpr Date now = 1800000000; // 2027-01-15 08:00:00 UTC
// 14 * 3600 + 5 * 60 = 50700.
constexpr double at1405 = 50700; // 1970-01-01 14:05 UTC: a start time that reads "since 14:05"

using State = ReportedState;

// Pid and start together form the identity that clock entries, labels, hosts and hints are filed
// under. Since the start has a default, readings in one input need different pids, or they would
// share those entries.
AgentReading reading(std::string agentID, std::string name, std::int32_t pid, State state,
                     VerdictReason reason = VerdictReason::atPrompt(),
                     AgentDefinition::Kind kind = AgentDefinition::Kind::cli, double start = at1405) {
    AgentReading result;
    result.agentID = std::move(agentID);
    result.displayName = std::move(name);
    result.kind = kind;
    result.identity = {pid, start};
    result.verdict.state = state;
    result.verdict.reason = reason;
    return result;
}

// An input in UTC with 24-hour clock times, holding `readings`.
PanelInput inputWith(const std::vector<AgentReading>& readings, HoldHeadline headline = HoldHeadline::noAgents()) {
    // The headline is taken as given and not worked out from the readings, so a test can pair a
    // headline with agents that would not lead to it, or with none.
    PanelInput input;
    input.calendar.timeZone = "UTC";
    input.locale.id = "de_DE";
    input.decision.headline = std::move(headline);
    // The readings enter without a hold cause. A test that needs one replaces the list afterwards.
    for (const AgentReading& r : readings) input.decision.perAgent.push_back({r, std::nullopt});
    return input;
}

// Files the reading's own state, so that entry and reading agree, under the reading's identity.
// Leaving `before` out stands for an agent whose change into this state was not seen.
void clock(PanelInput& input, const AgentReading& r, Date since, std::optional<State> before = std::nullopt) {
    input.clock.entries[r.identity] = {r.verdict.state, since, before};
}

// Keeps the order of the groups, so one comparison checks which groups there are and how they are
// sorted.
std::vector<std::string> ids(const std::vector<PanelGroup>& groups) {
    std::vector<std::string> result;
    for (const PanelGroup& group : groups) result.push_back(group.id());
    return result;
}

TEST(MenuModel, PoseFollowsTheHeadline) {
    using H = HoldHeadline;
    struct Case {
        HoldHeadline headline;
        HeroPose pose;
    };
    // The number of agents reaches the pose only while they work: three working give awake(3), but
    // five that finished recently give awake(2), the same as one working agent. A wait that is
    // still held is attentive, a released one asleep. A weak charger shares the battery pose with
    // a low battery.
    const Case cases[] = {
        {H::working(HoldSubject::many(3)), HeroPose::awake(3)},
        {H::working(HoldSubject::many(2)), HeroPose::awake(2)},
        {H::working(HoldSubject::one("Codex")), HeroPose::awake(2)},
        {H::waitingHeld(HoldSubject::one("Codex")), HeroPose::attentive()},
        {H::finishedRecently(HoldSubject::many(5)), HeroPose::awake(2)},
        {H::open(HoldSubject::one("Codex")), HeroPose::awake(2)},
        {H::alwaysOn(), HeroPose::awake(2)},
        {H::remoteAccess(), HeroPose::awake(2)},
        {H::reachable(now), HeroPose::reachable()},
        {H::idle(HoldSubject::many(4)), HeroPose::asleep()},
        {H::waitingReleased(HoldSubject::one("Codex")), HeroPose::asleep()},
        {H::noAgents(), HeroPose::asleep()},
        {H::safetyStop(SafetyStop::tooHot()), HeroPose::safetyStop(HeroPose::SafetyKind::heat)},
        {H::safetyStop(SafetyStop::batteryLow(19)), HeroPose::safetyStop(HeroPose::SafetyKind::battery)},
        {H::safetyStop(SafetyStop::weakCharger(40)), HeroPose::safetyStop(HeroPose::SafetyKind::battery)},
        {H::paused(now), HeroPose::paused()},
        {H::switchedOff(), HeroPose::off()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headline.text());
        EXPECT_EQ(MenuModel::pose(c.headline), c.pose);
    }
}

// The second half reuses the input with the flag still set, so the safety stop has to win against
// it rather than merely appear in its absence.
TEST(MenuModel, FlagLeftOnOverridesEveryPoseButASafetyStop) {
    PanelInput input = inputWith({}, HoldHeadline::working(HoldSubject::one("Codex")));
    input.flagLeftOn = true;
    PanelState state = MenuModel::state(input, now);
    EXPECT_EQ(state.pose, HeroPose::helperOff());
    EXPECT_EQ(state.title, "Your computer cannot sleep");
    EXPECT_EQ(state.subtitle, "The helper of agent zumbrel was turned off on this computer");

    input.decision.headline = HoldHeadline::safetyStop(SafetyStop::tooHot());
    state = MenuModel::state(input, now);
    EXPECT_EQ(state.pose, HeroPose::safetyStop(HeroPose::SafetyKind::heat));
    EXPECT_EQ(state.title, "agent zumbrel has stopped");
    EXPECT_EQ(state.subtitle, "Your computer got too hot");
}

TEST(MenuModel, HeldWaitSubtitleTellsWhenTheWaitEnds) {
    struct Case {
        const char* what;
        double left;
        MacSleepState mac;
        bool lidClosedFlag;
        const char* subtitle;
    };
    // With the lid closed on battery and the flag in use, the end of the wait is when the computer
    // sleeps, so the subtitle says that outright. In the other cases it promises only a minimum.
    const MacSleepState lidClosed{.lidClosed = true, .onBattery = true, .flagInUse = true};
    // The time left is rounded up to whole minutes: 90 s is 1.5 minutes and reads 2, 10 s reads 1.
    // 3600 s turns into hours. Once the end has passed, as with -5, the subtitle drops the time
    // instead of showing zero or a negative number.
    const Case cases[] = {
        {"lets go after 90 s", 90, {.sleepTimerMinutes = 10}, false,
         "Claude Code is waiting for you, for at least 2 more minutes"},
        {"lets go after 10 s", 10, {}, false, "Claude Code is waiting for you, for at least 1 more minute"},
        {"lets go after an hour", 3600, {}, false, "Claude Code is waiting for you, for at least 1 hour more"},
        {"sleeps with the lid closed", 90, lidClosed, true, "Claude Code is waiting for you, your computer sleeps in 2 minutes"},
        {"the wait is over", -5, {}, false, "Claude Code is waiting for you"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PanelInput input = inputWith({}, HoldHeadline::waitingHeld(HoldSubject::one("Claude Code")));
        input.decision.hold = true;
        input.decision.lidClosedFlag = c.lidClosedFlag;
        // The end is an absolute time, and the subtitle comes from its distance to the `now`
        // passed to the state call below.
        input.decision.waitingEnds = now + c.left;
        input.macSleep = c.mac;
        const PanelState state = MenuModel::state(input, now);
        EXPECT_EQ(state.title, "Your computer stays awake");
        EXPECT_EQ(state.subtitle, c.subtitle);
    }
}

// While a hold is wanted and no lock could be taken, nothing claims one: the title says
// the computer can sleep, the subtitle what the agents do (never how long the computer stays
// awake), and the mascot and the status icon take the look that needs attention. Without a
// failure, or for a headline that holds nothing, all stays as it is.
TEST(MenuModel, AHoldThatNoLockKeepsIsClaimedNowhere) {
    using H = HoldHeadline;
    const HoldSubject claude = HoldSubject::one("Claude Code");
    const std::string awake = "Your computer stays awake";
    const std::string canSleep = "Your computer can sleep";
    // These readings feed the subtitles of headlines that name no agent themselves, once the hold
    // has failed.
    const AgentReading working = reading("claude", "Claude Code", 1, State::working);
    const AgentReading waiting = reading("codex", "Codex", 2, State::waitingForUser);
    const AgentReading idle = reading("codex", "Codex", 2, State::idle);
    struct Case {
        HoldHeadline headline;
        std::vector<AgentHold> agents;
        std::string heldTitle, heldSubtitle;
        HeroPose heldPose;
        std::string failedTitle, failedSubtitle;
        HeroPose failedPose;
    };
    // A failed hold takes the same pose as a flag left on.
    const HeroPose attention = HeroPose::helperOff();
    // On failure, a headline with its own subject keeps its words and loses only the promised
    // time: the held wait drops "for at least 5 more minutes". Headlines about a setting, such as
    // always on or reachable, have no subject, so their subtitle is made from the agent list: a
    // working Claude Code gives "Claude Code is working", an empty list "No agent is open". The
    // last two headlines hold nothing, so their held and failed columns are equal.
    const Case cases[] = {
        {H::working(claude), {{working, HoldCause::working}}, awake, "Claude Code is working", HeroPose::awake(2),
         canSleep, "Claude Code is working", attention},
        {H::waitingHeld(claude), {}, awake, "Claude Code is waiting for you, for at least 5 more minutes",
         HeroPose::attentive(), canSleep, "Claude Code is waiting for you", attention},
        {H::finishedRecently(claude), {}, awake, "Claude Code finished a moment ago", HeroPose::awake(2), canSleep,
         "Claude Code finished a moment ago", attention},
        {H::open(HoldSubject::many(2)), {}, awake, "2 agents are open", HeroPose::awake(2), canSleep,
         "2 agents are open", attention},
        {H::alwaysOn(), {{working, HoldCause::working}}, awake, "Until you turn it off", HeroPose::awake(2), canSleep,
         "Claude Code is working", attention},
        {H::alwaysOn(), {}, awake, "Until you turn it off", HeroPose::awake(2), canSleep, "No agent is open", attention},
        {H::reachable(now + 3600), {{idle, std::nullopt}}, awake, "Reachable until 09:00", HeroPose::reachable(),
         canSleep, "Codex is idle", attention},
        {H::remoteAccess(), {{waiting, std::nullopt}}, awake, "Reachable while plugged in", HeroPose::awake(2),
         canSleep, "Codex is waiting for you", attention},
        {H::idle(claude), {}, canSleep, "Claude Code is idle", HeroPose::asleep(), canSleep, "Claude Code is idle",
         HeroPose::asleep()},
        {H::paused(now + 60), {}, "agent zumbrel is paused", "Starts again at 08:01", HeroPose::paused(),
         "agent zumbrel is paused", "Starts again at 08:01", HeroPose::paused()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headline.text());
        PanelInput input = inputWith({}, c.headline);
        input.decision.perAgent = c.agents;
        // The hold follows from the headline, which makes it false for the idle and the paused
        // case. The failure set further down must then change nothing.
        input.decision.hold = c.headline.keepsAwake();
        // 300 s is the "5 more minutes" of the held wait. The end is set for every headline, yet
        // the others must not mention it.
        input.decision.waitingEnds = now + 300;
        const PanelState held = MenuModel::state(input, now);
        EXPECT_EQ(held.title, c.heldTitle) << "nothing changes while locks work";
        EXPECT_EQ(held.subtitle, c.heldSubtitle);
        EXPECT_EQ(held.pose, c.heldPose);
        EXPECT_EQ(MenuModel::statusPose(input), c.heldPose);

        // Everything else in the input stays as it was, so any difference from the first state
        // comes from the failure alone.
        input.holdFailure = "the system bus cannot be reached";
        const PanelState failed = MenuModel::state(input, now);
        EXPECT_EQ(failed.title, c.failedTitle);
        EXPECT_EQ(failed.subtitle, c.failedSubtitle);
        EXPECT_EQ(failed.pose, c.failedPose);
        EXPECT_EQ(MenuModel::statusPose(input), c.failedPose) << "the status icon shows what the mascot shows";
        // This matters for the reachable headline, which has a spoken label while its hold works.
        EXPECT_EQ(failed.menuBarAccessibilityLabel, std::nullopt) << "a hold that nothing keeps is not spoken";
    }
}

TEST(MenuModel, EmptyListTextAndAction) {
    const std::string invitation = "Start an agent and agent zumbrel keeps your computer awake while it works";
    struct Case {
        const char* what;
        HoldHeadline headline;
        bool agents;
        bool flagLeftOn;
        std::optional<std::string> text;
        std::optional<PanelAction> action;
    };
    // The text appears only when the list is empty. It invites the user to start an agent, with an
    // action beside it, only under the plain headline without a flag left on. Paused, switched off
    // or with the flag left on, starting an agent would not keep the computer awake as promised,
    // so the text just states that none is open.
    const Case cases[] = {
        {"no agents", HoldHeadline::noAgents(), false, false, invitation, PanelAction::agentNotListed()},
        {"flag left on", HoldHeadline::noAgents(), false, true, "No agent is open", std::nullopt},
        {"paused", HoldHeadline::paused(now + 60), false, false, "No agent is open", std::nullopt},
        {"switched off", HoldHeadline::switchedOff(), false, false, "No agent is open", std::nullopt},
        {"an agent", HoldHeadline::noAgents(), true, false, std::nullopt, std::nullopt},
        {"an agent while paused", HoldHeadline::paused(now + 60), true, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<AgentReading> readings;
        // An agent ignored by a rule still has a row, so even this one is enough to make the empty
        // text go away.
        if (c.agents) readings.push_back(reading("codex", "Codex", 1, State::idle, VerdictReason::ignoredByRule()));
        PanelInput input = inputWith(readings, c.headline);
        input.flagLeftOn = c.flagLeftOn;
        const PanelState state = MenuModel::state(input, now);
        EXPECT_EQ(state.emptyText, c.text);
        EXPECT_EQ(state.emptyAction, c.action);
    }
}

TEST(MenuModelGroups, RankThenTimeThenInputOrder) {
    const AgentReading idleOld = reading("a", "A", 1, State::idle);
    const AgentReading workingLate = reading("b", "B", 2, State::working, VerdictReason::reportsBusy());
    const AgentReading waiting = reading("c", "C", 3, State::waitingForUser);
    const AgentReading workingEarly = reading("d", "D", 4, State::working, VerdictReason::reportsBusy());
    const AgentReading ignored = reading("e", "E", 5, State::idle, VerdictReason::ignoredByRule());
    const AgentReading idleUnknown = reading("f", "F", 6, State::idle);
    const AgentReading idleRecent = reading("g", "G", 7, State::idle);
    const AgentReading workingUnknown = reading("h", "H", 8, State::working, VerdictReason::reportsBusy());
    // The input order mixes the ranks, so a result in input order cannot pass.
    PanelInput input = inputWith(
        {idleOld, workingLate, waiting, workingEarly, ignored, idleUnknown, idleRecent, workingUnknown});
    // F and H get no entry, so their times are unknown.
    clock(input, idleOld, now - 1000);
    clock(input, workingLate, now - 500);
    clock(input, waiting, now - 100);
    clock(input, workingEarly, now - 900);
    clock(input, ignored, now - 10); // the most recent, yet last
    clock(input, idleRecent, now - 200);

    const MenuModel::Groups groups = MenuModel::groups(input, now);
    // Waiting comes first, then working, idle and ignored. Among the working the longest at it
    // leads: d (900 s), b (500 s), then h without a time. Among the idle the most recent leads: g
    // (200 s), a (1000 s), then f without a time. The direction of time thus turns around between
    // the two ranks, but an unknown time is last in both.
    EXPECT_EQ(ids(groups.inView), (std::vector<std::string>{"c", "d", "b", "h", "g", "a", "f", "e"}));
    // Too few groups are idle here for any to be folded away.
    EXPECT_TRUE(groups.moreIdle.empty());
    EXPECT_EQ(groups.inView[0].header.state, PanelRow::State::waiting);
    EXPECT_EQ(groups.inView[1].header.state, PanelRow::State::working);
    EXPECT_EQ(groups.inView[4].header.state, PanelRow::State::idle);
    // The row shows one short word, and the full reason moves to the hint.
    EXPECT_EQ(groups.inView[7].header.detail, "Ignored");
    EXPECT_EQ(groups.inView[7].header.hint, VerdictReason::ignoredByRule().text());

    EXPECT_TRUE(MenuModel::groups(inputWith({}), now).inView.empty());

    using Rank = MenuModel::Built::Rank;
    // Raw values 0 to 3 are ranks, and anything outside gives no rank instead of an invalid one. A
    // smaller rank is shown earlier, so these numbers are also the sort order.
    EXPECT_EQ(MenuModel::Built::rankFromRaw(0), Rank::waiting);
    EXPECT_EQ(MenuModel::Built::rankFromRaw(3), Rank::ignored);
    EXPECT_EQ(MenuModel::Built::rankFromRaw(4), std::nullopt);
    EXPECT_EQ(MenuModel::Built::rankFromRaw(-1), std::nullopt);
    EXPECT_LT(Rank::working, Rank::idle);
}

TEST(MenuModelGroups, ATimeThatIsNoNumberCountsAsNone) {
    // NaN compares false with every number in both directions, so a sort would take it as equal to
    // all of them. That breaks the ordering std::sort requires, and its behaviour would be
    // undefined. Such a time has to count as unknown before anything is compared.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<AgentReading> readings;
    for (std::int32_t i = 0; i < 12; ++i)
        readings.push_back(reading("a" + std::to_string(i), "A", i + 1, i % 2 ? State::idle : State::working));
    PanelInput input = inputWith(readings);
    // Multiples of three get a real time: a0 and a6 among the working, a3 and a9 among the idle.
    // The other eight get NaN. a6 started 6 s before a0 and therefore leads the working, while a3
    // is more recent than a9 and leads the idle.
    for (std::size_t i = 0; i < readings.size(); ++i) clock(input, readings[i], i % 3 ? nan : now - double(i));
    const MenuModel::Groups groups = MenuModel::groups(input, now);
    // Known times first among the working, last among the idle; the rest in input order.
    EXPECT_EQ(ids(groups.inView), (std::vector<std::string>{"a6", "a0", "a2", "a4", "a8", "a10", "a3", "a9", "a1", "a5"}));
    // The idle order is a3, a9, a1, a5, a7, a11. With six idle groups, four stay in view and the
    // last two fold.
    EXPECT_EQ(ids(groups.moreIdle), (std::vector<std::string>{"a7", "a11"}));
}

TEST(MenuModelGroups, SixIdleGroupsFoldTwo) {
    struct Case {
        int idle;
        int working;
        std::size_t inView;
        std::size_t folded;
    };
    // Up to five idle groups are all shown. From six on, four stay and the rest fold, so a fold
    // hides at least two. Nine idle and one working give 1 + 4 = 5 in view and 5 folded. Working
    // groups do not count towards the limit and are not folded.
    const Case cases[] = {{5, 2, 7, 0}, {6, 2, 6, 2}, {6, 0, 4, 2}, {9, 1, 5, 5}, {0, 3, 3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.idle) + " idle, " + std::to_string(c.working) + " working");
        std::vector<AgentReading> readings;
        // Counts on through both loops, because the readings share one start time and would
        // otherwise get equal identities.
        std::int32_t pid = 1;
        for (int i = 0; i < c.idle; ++i)
            readings.push_back(reading("idle" + std::to_string(i), "Idle", pid++, State::idle));
        for (int i = 0; i < c.working; ++i)
            readings.push_back(reading("busy" + std::to_string(i), "Busy", pid++, State::working));
        PanelInput input = inputWith(readings);
        // The later an idle agent is listed, the longer ago it went idle.
        for (std::size_t i = 0; i < readings.size(); ++i) clock(input, readings[i], now - 60.0 * static_cast<double>(i));
        const MenuModel::Groups groups = MenuModel::groups(input, now);
        // Must stop the test on failure, since the checks below index into the groups and take
        // their first and last elements.
        ASSERT_EQ(groups.inView.size(), c.inView);
        ASSERT_EQ(groups.moreIdle.size(), c.folded);
        for (int i = 0; i < c.working; ++i) EXPECT_EQ(groups.inView[i].kind(), PanelGroup::Kind::active);
        if (c.folded > 0) {
            // The four most recently idle are idle0 to idle3, so the fold begins exactly at idle4.
            EXPECT_EQ(groups.inView.back().id(), "idle3");
            EXPECT_EQ(groups.moreIdle.front().id(), "idle4");
        }
    }
}

TEST(MenuModelGroups, OneSessionRows) {
    struct Case {
        const char* what;
        AgentReading reading;
        std::optional<StateClock::Entry> entry;
        std::optional<std::string> label;
        PanelRow::State state;
        std::string detail;
    };
    const AgentReading working = reading("codex", "Codex", 7, State::working, VerdictReason::reportsBusy());
    const AgentReading waiting = reading("codex", "Codex", 7, State::waitingForUser, VerdictReason::asksPermission());
    const AgentReading idle = reading("codex", "Codex", 7, State::idle);
    const AgentReading quiet = reading("codex", "Codex", 7, State::idle, VerdictReason::noActivity(30));
    // A change that was seen and is 20 s old reads "a moment ago"; one of 300 s reads "5 minutes".
    // A 20 s old wait whose start was not seen gets no time. For a quiet agent the longer of two
    // times counts: a reason of 30 minutes beats a clock of 10, but a clock of 60 minutes beats
    // the reason and reads "1 hour".
    const Case cases[] = {
        {"working with a label", working, StateClock::Entry{State::working, now - 300, State::idle}, "api",
         PanelRow::State::working, "Working for 5 minutes"},
        {"working, start seen just now", working, StateClock::Entry{State::working, now - 20, State::idle},
         std::nullopt, PanelRow::State::working, "Started a moment ago"},
        {"waiting, start not seen", waiting, StateClock::Entry{State::waitingForUser, now - 20, std::nullopt},
         std::nullopt, PanelRow::State::waiting, "Waiting for your answer"},
        {"idle after work", idle, StateClock::Entry{State::idle, now - 20, State::working}, std::nullopt,
         PanelRow::State::idle, "Finished a moment ago"},
        {"idle without a clock", idle, std::nullopt, std::nullopt, PanelRow::State::idle, "Idle"},
        {"quiet for longer than the clock knows", quiet, StateClock::Entry{State::idle, now - 600, std::nullopt},
         std::nullopt, PanelRow::State::idle, "Idle for 30 minutes"},
        {"quiet, clock earlier still", quiet, StateClock::Entry{State::idle, now - 3600, std::nullopt},
         std::nullopt, PanelRow::State::idle, "Idle for 1 hour"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PanelInput input = inputWith({c.reading});
        if (c.entry) input.clock.entries[c.reading.identity] = *c.entry;
        if (c.label) input.labels[c.reading.identity] = *c.label;
        input.hosts[c.reading.identity] = "Terminal";
        // Called directly for one group, without the sorting and folding that groups() adds.
        const MenuModel::Built built = MenuModel::built({c.reading}, "Codex", input, now);
        const PanelRow& header = built.group.header;
        // A group of one session stands for that process, so it carries its identity. The header
        // can then lead straight to its host.
        EXPECT_EQ(built.identity, c.reading.identity);
        EXPECT_EQ(header.state, c.state);
        EXPECT_EQ(header.detail, c.detail);
        EXPECT_EQ(header.hint, c.reading.verdict.reason.text());
        EXPECT_EQ(header.label, c.state == PanelRow::State::idle ? std::nullopt : c.label);
        EXPECT_EQ(header.goTo, PanelAction::goToAgent(c.reading.identity, "Terminal"));
        // The only session is told by the header itself and is not repeated below it.
        EXPECT_TRUE(built.group.children.empty());
    }
}

TEST(MenuModelGroups, SeveralSessionsListActiveOnesAndCountIdleOnes) {
    std::vector<AgentReading> readings;
    for (std::int32_t pid = 1; pid <= 6; ++pid) {
        // Pids 1 and 2 work, 3 waits, and 4 to 6 are idle.
        const State state = pid <= 2 ? State::working : pid == 3 ? State::waitingForUser : State::idle;
        readings.push_back(reading("claude", "Claude Code", pid, state, VerdictReason::reportsBusy()));
    }
    PanelInput input = inputWith(readings);
    clock(input, readings[0], now - 120, State::idle);
    clock(input, readings[1], now - 600, State::idle); // longer: listed first among the working
    clock(input, readings[2], now - 30, State::working);
    input.labels[readings[0].identity] = "api";
    input.labels[readings[1].identity] = "web";
    input.labels[readings[2].identity] = "docs";
    input.hosts[readings[1].identity] = "Terminal";

    // All six readings go into one group, whose header sums them up while its children tell them
    // apart.
    const MenuModel::Built built = MenuModel::built(readings, "Claude Code", input, now);
    const PanelGroup& group = built.group;
    // With several sessions no single process stands for the group, so there is no identity, and
    // below no place for the header to go to.
    EXPECT_EQ(built.identity, std::nullopt);
    // The group takes the rank of its most urgent session: one waiting session lifts it above
    // groups that only work.
    EXPECT_EQ(built.rank, MenuModel::Built::Rank::waiting);
    EXPECT_EQ(group.header.state, PanelRow::State::waiting);
    // The header counts only sessions that are active, and leaves the three idle ones to the last
    // child.
    EXPECT_EQ(group.header.detail, "2 working, 1 waiting for you");
    EXPECT_EQ(group.header.hint, group.header.detail);
    EXPECT_EQ(group.header.goTo, std::nullopt);
    EXPECT_EQ((std::vector{group.working, group.waiting, group.idle}), (std::vector{2, 1, 3}));
    // Three active sessions get a row each, and the three idle ones share one: 3 + 1 = 4.
    ASSERT_EQ(group.children.size(), 4U);
    // Children follow the same order as groups: the waiting session first, then the working ones,
    // longest first, so web (600 s) precedes api (120 s).
    EXPECT_EQ(group.children[0].label, "docs");
    EXPECT_EQ(group.children[0].detail, "Asked you a moment ago");
    EXPECT_EQ(group.children[1].label, "web");
    // The row's id is the identity text, pid and start, which stays the same while state and label
    // change.
    EXPECT_EQ(group.children[1].id, "2:50700.0");
    EXPECT_EQ(group.children[1].detail, "Working for 10 minutes");
    EXPECT_EQ(group.children[1].hint, "web \u00B7 " + VerdictReason::reportsBusy().text());
    EXPECT_EQ(group.children[1].goTo, PanelAction::goToAgent(readings[1].identity, "Terminal"));
    EXPECT_EQ(group.children[2].label, "api");
    // The count row is not a process, so its id is made from the agent's id with a prefix that
    // keeps it apart from the pid-based ids of its siblings.
    EXPECT_EQ(group.children[3], (PanelChild{.id = "count:claude", .label = "3 idle sessions", .hint = "3 idle sessions"}));
}

TEST(MenuModelGroups, NineIdleSessionsShowSixAndThreeMore) {
    // Shuffled on purpose: neither the input order nor its reverse is sorted by time.
    const int minutesAgo[] = {5, 1, 9, 3, 7, 2, 8, 4, 6};
    std::vector<AgentReading> readings;
    for (std::int32_t i = 0; i < 9; ++i) readings.push_back(reading("claude", "Claude Code", 100 + i, State::idle));
    PanelInput input = inputWith(readings);
    for (std::size_t i = 0; i < readings.size(); ++i) {
        // The label holds the session's idle minutes, so s1 is the most recent and the expected
        // order can be read off the labels.
        input.labels[readings[i].identity] = "s" + std::to_string(minutesAgo[i]);
        clock(input, readings[i], now - 60.0 * minutesAgo[i]);
    }

    const MenuModel::Groups groups = MenuModel::groups(input, now);
    // Nine readings with one agent id make one group. The limit on idle groups does not apply to
    // sessions inside a group, which have a limit of their own.
    ASSERT_EQ(groups.inView.size(), 1U);
    const PanelGroup& group = groups.inView.front();
    EXPECT_EQ(group.header.detail, "9 idle sessions");
    // With no active session, idle ones get rows of their own: six of them and one for the rest, 9
    // - 6 = 3. Beside active sessions they would be only counted.
    ASSERT_EQ(group.children.size(), 7U);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(group.children[i].label, "s" + std::to_string(i + 1)); // most recently idle first
        EXPECT_EQ(group.children[i].detail, "Idle for " + HumaneDuration::counted(i + 1, "minute"));
    }
    EXPECT_EQ(group.children[6], (PanelChild{.id = "count:claude", .label = "and 3 more", .hint = "and 3 more"}));
}

TEST(MenuModelGroups, ChildLabelsTellLikeSessionsApart) {
    struct Session {
        std::optional<std::string> name;
        std::optional<std::string> label;
        std::optional<std::string> terminal;
        // Equal starts by default, so start times tell sessions apart only where a case sets one.
        double start = at1405;
    };
    struct Case {
        const char* what;
        std::vector<Session> sessions;
        std::vector<std::string> labels;
    };
    const std::string dot = " \u00B7 ";
    // A session is called by its name, else its label, else its terminal, else its start time.
    // Where two would read the same, the terminal is added if it differs, else the start. In the
    // second case both share pts/2, so 14:05 and 15:05 are added. In the fourth the terminal is
    // already the label and adds nothing, so the start follows. In the last the start is the
    // label, nothing is left to add, and both stay alike.
    const Case cases[] = {
        {"names win, told apart by terminals or start times",
         {{"Refactor", "api", "pts/1"}, {"Refactor", std::nullopt, "pts/2"}, {"Refactor", std::nullopt, std::nullopt}},
         {"Refactor" + dot + "pts/1", "Refactor" + dot + "pts/2", "Refactor" + dot + "since 14:05"}},
        {"a shared terminal does not tell apart",
         {{"Refactor", {}, "pts/2"}, {"Refactor", {}, "pts/2", at1405 + 3600}},
         {"Refactor" + dot + "since 14:05", "Refactor" + dot + "since 15:05"}},
        {"labels, then terminals",
         {{std::nullopt, "api", std::nullopt}, {std::nullopt, std::nullopt, "pts/4"}, {std::nullopt, "web", "pts/5"}},
         {"api", "pts/4", "web"}},
        {"a terminal equal to the label does not tell apart",
         {{std::nullopt, {}, "pts/1"}, {std::nullopt, {}, "pts/1", at1405 + 60}},
         {"pts/1" + dot + "since 14:05", "pts/1" + dot + "since 14:06"}},
        {"start times that are the label stay alone",
         {{std::nullopt, {}, std::nullopt}, {std::nullopt, {}, std::nullopt}},
         {"since 14:05", "since 14:05"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<AgentReading> readings;
        PanelInput input = inputWith({});
        std::int32_t pid = 1;
        for (const Session& s : c.sessions) {
            // The counter gives each session its own identity even where the start times are
            // equal.
            readings.push_back(reading("claude", "Claude Code", pid++, State::working, {}, {}, s.start));
            // A session with neither name nor terminal gets no hint entry at all, so a missing
            // entry is covered too.
            if (s.name || s.terminal) input.hints[readings.back().identity] = {s.name, s.terminal};
            if (s.label) input.labels[readings.back().identity] = *s.label;
        }
        // The result has one label per reading, in the order of the readings.
        EXPECT_EQ(MenuModel::childLabels(readings, input), c.labels);
    }
}

TEST(MenuModelGroups, AlikeOneSessionRowsGetDistinctions) {
    struct Case {
        const char* what;
        std::optional<SessionHint> first;
        std::optional<SessionHint> second;
        double secondStart;
        std::optional<std::string> distinctions[2];
    };
    // A distinction is the name if the names differ, else the terminal, else the start. "Refactor"
    // and "Docs" win although the terminals differ as well. With equal terminals, 14:05 and 14:07
    // (120 s later) have to do. If one row has no hint at all, it falls back to its start while
    // the other shows its name.
    const Case cases[] = {
        {"different terminals", SessionHint{std::nullopt, "pts/1"}, SessionHint{std::nullopt, "pts/2"}, at1405,
         {"pts/1", "pts/2"}},
        {"equal terminals", SessionHint{std::nullopt, "pts/1"}, SessionHint{std::nullopt, "pts/1"}, at1405 + 120,
         {"since 14:05", "since 14:07"}},
        {"names before terminals", SessionHint{"Refactor", "pts/1"}, SessionHint{"Docs", "pts/2"}, at1405,
         {"Refactor", "Docs"}},
        {"a name only one has", SessionHint{"Refactor", "pts/1"}, std::nullopt, at1405, {"Refactor", "since 14:05"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AgentReading a = reading("codex", "Codex", 1, State::working);
        // A different agent id with the same display name: the two form separate groups, whose
        // headers would read the same.
        const AgentReading b = reading("user:codex", "Codex", 2, State::working, {}, {}, c.secondStart);
        const AgentReading other = reading("claude", "Claude Code", 3, State::working);
        PanelInput input = inputWith({a, b, other});
        if (c.first) input.hints[a.identity] = *c.first;
        if (c.second) input.hints[b.identity] = *c.second;
        // Each agent has been working for as many seconds as its pid, so the longest first gives
        // the order 3, 2, 1 that the indexes below rely on.
        for (const AgentReading& r : {a, b, other}) clock(input, r, now - r.identity.pid);
        const MenuModel::Groups groups = MenuModel::groups(input, now);
        ASSERT_EQ(ids(groups.inView), (std::vector<std::string>{"claude", "user:codex", "codex"}));
        EXPECT_EQ(groups.inView[2].header.distinction, c.distinctions[0]);
        EXPECT_EQ(groups.inView[1].header.distinction, c.distinctions[1]);
        // No other row has this name, so nothing is added to it.
        EXPECT_EQ(groups.inView[0].header.distinction, std::nullopt);
    }

    // Rows with different labels read differently already.
    const AgentReading a = reading("codex", "Codex", 1, State::working);
    const AgentReading b = reading("user:codex", "Codex", 2, State::working);
    PanelInput input = inputWith({a, b});
    // Same names again, but now the labels separate the rows.
    input.labels[a.identity] = "api";
    input.labels[b.identity] = "web";
    for (const PanelGroup& group : MenuModel::groups(input, now).inView)
        EXPECT_EQ(group.header.distinction, std::nullopt);
}

TEST(MenuModelGroups, DesktopAgentsBesideCommandLineNamesesakesSayApp) {
    using K = AgentDefinition::Kind;
    // Only the desktop agent whose name equals that of a command-line agent gets "app" added.
    // "Cursor" and "Cursor CLI" already differ, so both keep their names. The result is keyed by
    // agent id, since the display names are what may collide.
    const auto names = MenuModel::groupNames({
        reading("cursor", "Cursor", 1, State::idle, {}, K::desktop),
        reading("cursor-cli", "Cursor CLI", 2, State::idle, {}, K::cli),
        reading("codex-app", "Codex", 3, State::idle, {}, K::desktop),
        reading("codex", "Codex", 4, State::idle, {}, K::cli),
    });
    EXPECT_EQ(names.at("cursor"), "Cursor");
    EXPECT_EQ(names.at("cursor-cli"), "Cursor CLI");
    EXPECT_EQ(names.at("codex-app"), "Codex app");
    EXPECT_EQ(names.at("codex"), "Codex");
}

TEST(MenuModel, IdentityTextIsTheShortestRoundTrip) {
    struct Case {
        ProcessIdentity identity;
        const char* text;
    };
    // The start is written with the fewest digits that read back as the same double, so 0.1 stays
    // "0.1" although no double is exactly a tenth. A whole number keeps ".0". Different starts
    // therefore give different texts, which the row ids need, because a pid can be used again by a
    // later process.
    const Case cases[] = {
        {{100, 0.0}, "100:0.0"},
        {{42, 1765432100.0}, "42:1765432100.0"},
        {{42, 1765432100.25}, "42:1765432100.25"},
        {{7, 0.1}, "7:0.1"},
        {{7, 1799990000.01}, "7:1799990000.01"},
        {{-1, -3.0}, "-1:-3.0"},
        // Fixed form where exponent form would be shorter.
        {{10, 1700000000.0}, "10:1700000000.0"},
        {{10, 1.7e9 + 0.5}, "10:1700000000.5"},
        {{7, 1e21}, "7:1000000000000000000000.0"},
        {{7, 1e-7}, "7:0.0000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MenuModel::identityText(c.identity), c.text);
    }
}

// ---- Attention, battery and bar

TEST(MenuModel, TheMostUrgentAttentionWins) {
    using K = PanelAttention::Kind;
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below cannot capture anything. They can still
        // use `now`, because it is a constant at namespace scope.
        void (*setUp)(PanelInput&);
        std::optional<K> kind;
        std::string text;
        std::vector<PanelAction> actions;
    };
    const std::string helperText =
        "agent zumbrel cannot reach its helper. Your computer will sleep when you close the lid on battery.";
    // Most cases set several conditions at once and expect only the strongest to speak, so the
    // table fixes the order of precedence from the top down.
    const Case cases[] = {
        {"too hot, whatever else", [](PanelInput& in) {
             in.decision.headline = HoldHeadline::safetyStop(SafetyStop::tooHot());
             // The flag would give a line of its own, which the safety stop has to beat.
             in.flagLeftOn = true;
         }, K::safetyStop, "agent zumbrel starts again when your computer is cool", {}},
        {"weak charger on power", [](PanelInput& in) {
             in.decision.headline = HoldHeadline::safetyStop(SafetyStop::weakCharger(18));
             in.flagLeftOn = true;
         }, K::safetyStop, "agent zumbrel starts again at 25%", {}},
        {"battery stop while paused: no battery line", [](PanelInput& in) {
             // A pause hides the battery line, so the stop would go unexplained if the attention
             // line did not tell it.
             in.decision.headline = HoldHeadline::safetyStop(SafetyStop::batteryLow(19));
             in.onBattery = true;
             in.batteryPercent = 19;
             in.pausedUntil = now + 60;
         }, K::safetyStop, "agent zumbrel starts again at 25%", {}},
        {"battery stop with its battery line goes on", [](PanelInput& in) {
             // Here the battery line is visible and shows the stop itself. The attention line does
             // not repeat it and goes on to the next condition, the silent helper.
             in.decision.headline = HoldHeadline::safetyStop(SafetyStop::batteryLow(19));
             in.onBattery = true;
             in.batteryPercent = 19;
             in.helperNotResponding = true;
         }, K::helperNotResponding, helperText, {PanelAction::tryHelperAgain()}},
        {"flag left on beats a lost helper", [](PanelInput& in) {
             in.flagLeftOn = true;
             in.helperLost = true;
         }, K::helperSwitchedOff, "Allow the helper again, and your computer sleeps as usual",
         {PanelAction::allowHelperAgain()}},
        {"helper not responding after a repair", [](PanelInput& in) {
             in.helperNotResponding = true;
             // A repair that was already tried adds a second, stronger action. Without it, as in
             // the case of the battery stop, there is only the retry.
             in.helperRepairTried = true;
             in.helperLost = true;
         }, K::helperNotResponding, helperText, {PanelAction::tryHelperAgain(), PanelAction::allowHelperAgain()}},
        {"helper lost", [](PanelInput& in) {
             in.helperLost = true;
             // The lost helper beats the plain setup hint, though both offer the same first
             // action.
             in.lidClosedNeedsSetup = true;
         }, K::helperLost, "agent zumbrel has to set up its helper again", {PanelAction::setUpLidClosed()}},
        {"the system has not yet let the helper hold the lid closed, and no polkit", [](PanelInput& in) {
             // This comes before anything about being reachable. The text names the cause, and the
             // line has no action.
             in.helperSilence = HelperSilence::noPolkit;
             in.reachableUntil = now + 3600;
             in.onBattery = true;
         }, K::helperNotAllowedYet,
         "The system has not yet let the helper keep your computer awake with the lid closed. polkit, which tells "
         "the helper who may do this, is not running.", {}},
        {"reachable on battery without the helper, hint dismissed", [](PanelInput& in) {
             in.reachableUntil = now + 3600;
             in.onBattery = true;
             in.lidClosedNeedsSetup = true;
             // Dismissing silences only the plain hint. While the computer should be reachable on
             // battery, a closed lid would defeat that, so the line appears all the same and
             // offers no way to dismiss it.
             in.lidClosedHintDismissed = true;
         }, K::reachableNeedsLidClosed, "Close the lid and your computer still sleeps. Set up the helper to stay reachable.",
         {PanelAction::setUpLidClosed()}},
        {"reachable while paused", [](PanelInput& in) {
             in.reachableUntil = now + 3600;
             // During a pause the reachable time does not count, so the case falls back to the
             // plain hint, which can be dismissed.
             in.pausedUntil = now + 60;
             in.onBattery = true;
             in.lidClosedNeedsSetup = true;
         }, K::lidClosedNotSetUp, "Your computer still sleeps with the lid closed on battery",
         {PanelAction::setUpLidClosed(), PanelAction::dismissLidClosedHint()}},
        {"hint dismissed", [](PanelInput& in) {
             in.lidClosedNeedsSetup = true;
             in.lidClosedHintDismissed = true;
         }, std::nullopt, "", {}},
        {"nothing to say", [](PanelInput&) {}, std::nullopt, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PanelInput input = inputWith({});
        c.setUp(input);
        const std::optional<PanelAttention> attention = MenuModel::attention(input);
        // Must stop the test on a mismatch, because the last check dereferences both optionals.
        ASSERT_EQ(attention.has_value(), c.kind.has_value());
        if (!attention) continue;
        EXPECT_EQ(*attention, (PanelAttention{*c.kind, c.text, c.actions}));
    }
}

TEST(MenuModel, PercentagesReadTheSameInEveryLocale) {
    // French and German usually put a space before the percent sign, so a text formatted by the
    // locale would differ from the English one here.
    for (const char* locale : {"en", "en_US", "fr_FR", "de_DE"}) {
        SCOPED_TRACE(locale);
        PanelInput input = inputWith({}, HoldHeadline::safetyStop(SafetyStop::weakCharger(18)));
        input.locale.id = locale;
        // A floor of 20 leads to the 25% below: charging has to pass the floor by some margin
        // before work starts again.
        input.settings.batteryFloorPercent = 20;
        EXPECT_EQ(MenuModel::attention(input)->text, "agent zumbrel starts again at 25%");
        // The cost of staying reachable is told when running on battery, so the input now gets a
        // battery reading.
        input.onBattery = true;
        input.batteryPercent = 40;
        EXPECT_EQ(MenuModel::bar(input).reachableCost, "Uses about 1% of battery per hour");
    }
}

TEST(MenuModel, SleepNote) {
    PanelInput input = inputWith({});
    EXPECT_EQ(MenuModel::sleepNote(input), std::nullopt);
    // 65 minutes after 08:00 is 09:05. The note has its own function and does not compete with the
    // conditions that attention() ranks.
    input.sleepNote = SleepNote{.at = now + 65 * 60, .reason = SleepReason{SleepReason::Battery{18}}};
    EXPECT_EQ(MenuModel::sleepNote(input),
              (PanelAttention{PanelAttention::Kind::sleptAnyway, "Your computer slept at 09:05: the battery was at 18%",
                              {PanelAction::dismissSleepNote()}}));
}

TEST(MenuModel, BatteryLevelsOnBothSidesOfEachThreshold) {
    using L = PanelBattery::Level;
    struct Case {
        const char* what;
        int percent;
        bool floorOn;
        HoldHeadline headline;
        std::optional<PanelBattery> line;
    };
    const HoldHeadline none = HoldHeadline::noAgents();
    // Without a floor, the level is near the floor from 10 down and near empty from 5 down. With a
    // floor of 20, it is near from 30 down and normal at 31. Only a low-battery stop gives the
    // stopped level: at 45 with a weak charger it stays normal, and at 25 with too much heat it is
    // judged by the percentage alone. Readings outside 0 to 100 are clamped, so -3 shows as 0 and
    // 104 as 100.
    const Case cases[] = {
        {"no floor, above 10", 11, false, none, PanelBattery{11, std::nullopt, L::normal}},
        {"no floor, at 10", 10, false, none, PanelBattery{10, std::nullopt, L::nearFloor}},
        {"no floor, at 6", 6, false, none, PanelBattery{6, std::nullopt, L::nearFloor}},
        {"no floor, at 5", 5, false, none, PanelBattery{5, std::nullopt, L::nearEmpty}},
        {"no floor, negative", -3, false, none, PanelBattery{0, std::nullopt, L::nearEmpty}},
        {"no floor, above 100", 104, false, none, PanelBattery{100, std::nullopt, L::normal}},
        {"floor 20, at 31", 31, true, none, PanelBattery{31, 20, L::normal}},
        {"floor 20, at 30", 30, true, none, PanelBattery{30, 20, L::nearFloor}},
        {"floor 20, stopped", 19, true, HoldHeadline::safetyStop(SafetyStop::batteryLow(19)), PanelBattery{19, 20, L::stopped}},
        {"floor 20, weak charger", 45, true, HoldHeadline::safetyStop(SafetyStop::weakCharger(45)),
         PanelBattery{45, 20, L::normal}},
        {"floor 20, too hot", 25, true, HoldHeadline::safetyStop(SafetyStop::tooHot()), PanelBattery{25, 20, L::nearFloor}},
        {"floor 20, above 100", 104, true, none, PanelBattery{100, 20, L::normal}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PanelInput input = inputWith({}, c.headline);
        input.onBattery = true;
        input.batteryPercent = c.percent;
        input.settings.batteryFloorEnabled = c.floorOn;
        // Set even where the floor is disabled, so those cases also show that the number alone has
        // no effect: their line carries no floor.
        input.settings.batteryFloorPercent = 20;
        EXPECT_EQ(MenuModel::battery(input), c.line);
    }
}

TEST(MenuModel, NoBatteryLineOffBatteryOffOrPaused) {
    struct Case {
        const char* what;
        void (*setUp)(PanelInput&);
    };
    // Each case takes away one condition from an input that has them all, so every one of them is
    // needed by itself.
    const Case cases[] = {
        {"on power", [](PanelInput& in) { in.onBattery = false; }},
        {"no reading", [](PanelInput& in) { in.batteryPercent.reset(); }},
        {"switched off", [](PanelInput& in) { in.enabled = false; }},
        {"paused", [](PanelInput& in) { in.pausedUntil = now + 60; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PanelInput input = inputWith({});
        input.onBattery = true;
        input.batteryPercent = 50;
        // Proves that the line is there before the change. Otherwise a missing line afterwards
        // would say nothing about the case.
        ASSERT_TRUE(MenuModel::battery(input));
        c.setUp(input);
        EXPECT_EQ(MenuModel::battery(input), std::nullopt);
    }
}

TEST(MenuModel, BarInEveryStateOfSwitchPauseAndReachable) {
    // The order counts too, as the lists are compared element by element.
    const std::vector<PanelAction> choices{PanelAction::stayReachable(ReachableChoice::oneHour),
                                           PanelAction::stayReachable(ReachableChoice::twoHours),
                                           PanelAction::stayReachable(ReachableChoice::fourHours)};
    struct Case {
        const char* what;
        bool enabled;
        bool paused;
        bool reachable;
        bool safetyStop;
        std::optional<std::string> pausedLabel;
        std::optional<std::string> reachableLabel;
        bool offersChoices;
    };
    // A pause hides the reachable label, whether the switch is on or off, so the two labels do not
    // appear together. Both labels outlast switching off. The choices for staying reachable depend
    // on something else: they need the switch on and no safety stop, and a pause does not remove
    // them.
    const Case cases[] = {
        {"on", true, false, false, false, std::nullopt, std::nullopt, true},
        {"on, paused", true, true, false, false, "Paused until 09:00", std::nullopt, true},
        {"on, reachable", true, false, true, false, std::nullopt, "Reachable until 10:00", true},
        {"on, paused and reachable", true, true, true, false, "Paused until 09:00", std::nullopt, true},
        {"on, safety stop", true, false, true, true, std::nullopt, "Reachable until 10:00", false},
        {"off", false, false, false, false, std::nullopt, std::nullopt, false},
        {"off, paused", false, true, false, false, "Paused until 09:00", std::nullopt, false},
        {"off, reachable", false, false, true, false, std::nullopt, "Reachable until 10:00", false},
        {"off, paused and reachable", false, true, true, false, "Paused until 09:00", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PanelInput input = inputWith({}, c.safetyStop ? HoldHeadline::safetyStop(SafetyStop::tooHot())
                                                      : HoldHeadline::noAgents());
        input.enabled = c.enabled;
        // Set explicitly, so the check below shows that the bar passes on the mode of the input.
        input.mode = AwakeMode::agentOpen;
        // One hour and, on the next line, two hours after 08:00 give the 09:00 and 10:00 of the
        // labels. The different times show which of the two a label was made from.
        if (c.paused) input.pausedUntil = now + 3600;
        if (c.reachable) input.reachableUntil = now + 7200;
        const PanelBar bar = MenuModel::bar(input);
        EXPECT_EQ(bar.enabled, c.enabled);
        EXPECT_EQ(bar.mode, AwakeMode::agentOpen);
        EXPECT_EQ(bar.pausedLabel, c.pausedLabel);
        EXPECT_EQ(bar.reachableLabel, c.reachableLabel);
        // The label can also be asked for alone and has to follow the same rule as in the bar,
        // including its absence during a pause.
        EXPECT_EQ(MenuModel::reachableLabel(input), c.reachableLabel);
        EXPECT_EQ(bar.reachableActions, c.offersChoices ? choices : std::vector<PanelAction>{});
        // No battery reading was put into these inputs, so there is no cost to tell, even while
        // the choices are offered.
        EXPECT_EQ(bar.reachableCost, std::nullopt);

        // The panel state carries the bar's fields unchanged.
        const PanelState state = MenuModel::state(input, now);
        EXPECT_EQ(state.pausedLabel, bar.pausedLabel);
        EXPECT_EQ(state.reachableLabel, bar.reachableLabel);
        EXPECT_EQ(state.reachableActions, bar.reachableActions);
    }
}

TEST(MenuModel, SpokenLabelWhileReachable) {
    struct Case {
        const char* what;
        HoldHeadline headline;
        bool flagLeftOn;
        std::optional<std::string> label;
    };
    // 7500 s is 2 h 5 min, hence 10:05. Only the reachable headline is spoken. The paused one
    // carries the same time and still gives no label. A flag left on replaces the headline in the
    // panel, so the label goes as well.
    const Case cases[] = {
        {"reachable", HoldHeadline::reachable(now + 7500), false, "agent zumbrel: reachable until 10:05"},
        {"reachable, flag left on", HoldHeadline::reachable(now + 7500), true, std::nullopt},
        {"working", HoldHeadline::working(HoldSubject::one("Codex")), false, std::nullopt},
        {"paused", HoldHeadline::paused(now + 7500), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PanelInput input = inputWith({}, c.headline);
        input.flagLeftOn = c.flagLeftOn;
        EXPECT_EQ(MenuModel::menuBarAccessibilityLabel(input), c.label);
        // The whole state must carry the same label as the function on its own, so both ways to
        // get it agree.
        EXPECT_EQ(MenuModel::state(input, now).menuBarAccessibilityLabel, c.label);
    }
}

} // namespace
} // namespace velkaro
