/*
 * Checks the words, ids, log lines and stored forms of agent notices, and the history kept of
 * them, by comparing whole values with fixed expectations. Most tests walk a table of cases
 * against one pure conversion: notice to content, decision to log line, target to JSON and back,
 * result to text. The history and announcing tests instead feed one object a series of calls, so
 * their later expectations depend on the earlier calls and on their order. The last test runs
 * reducer, log, history and wording together on a clock it passes in itself, so nothing here waits
 * for real time.
 */
#include "Detection/AgentNoticesText.hpp"

#include "Detection/SleepOutlook.hpp"
#include "Platform/Defaults.hpp"
#include "Platform/Log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkaro {
namespace {

using Outcome = AgentNoticeDecision::Outcome;
using Result = AgentNoticeHistory::Result;

// The quarter second is exact in binary and shows up as the last digits of the notice ids:
// 1760000000.25 s becomes 1760000000250 ms.
constexpr Date now = 1'760'000'000.25;

// The start time ends in .9 on purpose: the expected ids and keys contain 1759999000, so the
// fraction must be cut off, as rounding would give 1759999001.
AgentNotice::Session session(int pid, std::optional<std::int32_t> owner = std::nullopt) {
    return {.identity = {pid, 1'759'999'000.9},
            .agentID = "claude",
            .displayName = "Claude Code",
            .label = std::nullopt,
            .ownerPid = owner,
            .workedFor = std::nullopt,
            .failed = false};
}

// Works on its own copy of the session, so calls can be nested in the case tables. It overwrites
// all three fields, and leaving out the last argument therefore resets `failed` to false.
AgentNotice::Session with(AgentNotice::Session s, std::optional<std::string> label,
                          std::optional<double> workedFor, bool failed = false) {
    s.label = std::move(label);
    s.workedFor = workedFor;
    s.failed = failed;
    return s;
}

// 240 s is exactly 4 minutes, the number the expected bodies name.
const SleepOutlook sleepsIn4Minutes{SleepOutlook::MacSleepsIn{240}};
const SleepOutlook nothingSaid{};

// A notice with one session takes its id, key and thread from that agent; one with several uses
// group names such as "agents-waiting" and carries no agent. In both forms the id is the key plus
// the time in milliseconds.
TEST(AgentNoticeText, Contents) {
    using K = AgentNoticeKind;
    struct Case {
        const char* name;
        AgentNotice notice;
        SleepOutlook outlook;
        AgentNoticeContent expected;
    };
    // The content keeps the full start time, fraction included, so the identity still compares
    // equal to the session's; just the id and key texts use whole seconds.
    const ProcessIdentity agent812{812, 1'759'999'000.9};
    // The body depends on the kind. Waiting notices word the outlook, for one agent or several,
    // and have no body when it says nothing. Finished notices ignore the outlook and tell the time
    // worked: 4500 s is 75 minutes, so "1 hour 15 minutes", while 59.9 s is under a minute and
    // gives no body. A group of finished agents has no body even though one of them worked 600 s.
    // A group keeps an owner pid when its sessions agree on it (77, 77, 77) and drops it when they
    // differ (77, 78, none).
    const Case cases[] = {
        {"one waiting agent with the outlook",
         {K::waiting, {with(session(812, 77), "fix the build", 600)}},
         sleepsIn4Minutes,
         {.id = "waiting-812-1759999000-1760000000250",
          .key = "waiting-812-1759999000",
          .thread = "agent-claude",
          .title = "Claude Code is waiting for you",
          .subtitle = "fix the build",
          .body = "Your computer sleeps in 4 minutes",
          .sound = true,
          .ownerPid = 77,
          .agent = agent812}},
        {"one waiting agent, nothing said: no body",
         {K::waiting, {session(812)}},
         nothingSaid,
         {.id = "waiting-812-1759999000-1760000000250",
          .key = "waiting-812-1759999000",
          .thread = "agent-claude",
          .title = "Claude Code is waiting for you",
          .subtitle = std::nullopt,
          .body = std::nullopt,
          .sound = true,
          .ownerPid = std::nullopt,
          .agent = agent812}},
        {"one finished agent after 75 minutes; the outlook is not read",
         {K::finished, {with(session(812), "fix the build", 4500)}},
         sleepsIn4Minutes,
         {.id = "finished-812-1759999000-1760000000250",
          .key = "finished-812-1759999000",
          .thread = "agent-claude",
          .title = "Claude Code finished",
          .subtitle = "fix the build",
          .body = "After 1 hour 15 minutes",
          .sound = true,
          .ownerPid = std::nullopt,
          .agent = agent812}},
        {"finished under a minute: no body; an error in the title",
         {K::finished, {with(session(812), std::nullopt, 59.9, /*failed=*/true)}},
         nothingSaid,
         {.id = "finished-812-1759999000-1760000000250",
          .key = "finished-812-1759999000",
          .thread = "agent-claude",
          .title = "Claude Code stopped with an error",
          .subtitle = std::nullopt,
          .body = std::nullopt,
          .sound = true,
          .ownerPid = std::nullopt,
          .agent = agent812}},
        {"three waiting agents in one application",
         {K::waiting, {session(1, 77), session(2, 77), session(3, 77)}},
         sleepsIn4Minutes,
         {.id = "agents-waiting-1760000000250",
          .key = "agents-waiting",
          .thread = "agents",
          .title = "3 agents are waiting for you",
          .subtitle = std::nullopt,
          .body = "Your computer sleeps in 4 minutes",
          .sound = true,
          .ownerPid = 77,
          .agent = std::nullopt}},
        {"finished agents in different applications",
         {K::finished, {with(session(1, 77), "a", 600), session(2, 78), session(3)}},
         sleepsIn4Minutes,
         {.id = "agents-finished-1760000000250",
          .key = "agents-finished",
          .thread = "agents",
          .title = "3 agents finished",
          .subtitle = std::nullopt,
          .body = std::nullopt,
          .sound = true,
          .ownerPid = std::nullopt,
          .agent = std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentNoticeText::content(c.notice, c.outlook, now), c.expected);
    }
}

// The key stays the same for repeated postings about one agent, while the id changes with the
// time. The second time is 1760000000999.6 ms, which must round to 1760000001000; cutting it off
// would end in 0999.
TEST(AgentNoticeText, PostingsOfOneAgentShareTheKeyNotTheId) {
    const AgentNotice notice{AgentNoticeKind::waiting, {session(812)}};
    const auto first = AgentNoticeText::content(notice, nothingSaid, 1'760'000'000.0);
    const auto second = AgentNoticeText::content(notice, nothingSaid, 1'760'000'000.9996); // rounds up
    EXPECT_EQ(first.key, second.key);
    EXPECT_EQ(first.id, "waiting-812-1759999000-1760000000000");
    EXPECT_EQ(second.id, "waiting-812-1759999000-1760000001000");
}

// The time worked is logged for a finish that fired, and left out of the skipped ones even when
// the decision carries it, as with the 30 s of pid 9.
TEST(AgentNoticeDecision, LogLines) {
    using K = AgentNoticeKind;
    struct Case {
        AgentNoticeDecision decision;
        std::string line;
    };
    // The two roundings differ at a tie. Whole seconds go up at the half, so 2.5 gives 3 and 2.49
    // gives 2, whereas the tenths of 1.25, a value exact in binary, go to the even digit and give
    // 1.2. Changing how either number is formatted would change these lines.
    const Case cases[] = {
        {{K::finished, 812, Outcome::told(), 4500}, "finished fired pid 812 after 4500 s"},
        {{K::finished, 812, Outcome::told(), 2.5}, "finished fired pid 812 after 3 s"},
        {{K::finished, 812, Outcome::told(), 2.49}, "finished fired pid 812 after 2 s"},
        {{K::waiting, 812, Outcome::told(), std::nullopt}, "waiting fired pid 812"},
        {{K::finished, 9, Outcome::backAtWork(1.25), 30},
         "finished skipped pid 9: working again after 1.2 s"},
        {{K::waiting, 812, Outcome::waitEnded(1.6), std::nullopt},
         "waiting skipped pid 812: the wait ended after 1.6 s"},
        {{K::waiting, 812, Outcome::atLaunch(), std::nullopt},
         "waiting skipped pid 812: it waited already at launch"},
        {{K::finished, 812, Outcome::notActive(), 10},
         "finished skipped pid 812: agent zumbrel is off or paused"},
        {{K::waiting, 812, Outcome::inFront(), std::nullopt},
         "waiting skipped pid 812: front app is its app"},
        {{K::finished, 812, Outcome::asksInstead(), 10},
         "finished skipped pid 812: it asks a question, and that was told"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.decision.logLine(), c.line);
    }
}

// An empty store gives the defaults: waiting and onlyWhenAway on, finished off.
TEST(AgentNoticeSettings, LoadTakesOnlyBoolsAndSaveWritesAllThree) {
    MemoryDefaults defaults;
    EXPECT_EQ(AgentNoticeSettings::load(defaults),
              (AgentNoticeSettings{.waiting = true, .finished = false, .onlyWhenAway = true}));

    // Each value is the opposite of its default, so a key that was misspelt or not read would
    // show.
    defaults.setBool("AgentNotices.waiting", false);
    defaults.setBool("AgentNotices.finished", true);
    defaults.setBool("AgentNotices.onlyWhenAway", false);
    EXPECT_EQ(AgentNoticeSettings::load(defaults),
              (AgentNoticeSettings{.waiting = false, .finished = true, .onlyWhenAway = false}));

    // These replace the bools under the same keys. Each would flip its setting if it were
    // converted ("false" to false, 1 to true, 0 to false), so getting the defaults back proves
    // that strings and integers are ignored, not converted.
    defaults.setString("AgentNotices.waiting", "false");
    defaults.setInteger("AgentNotices.finished", 1);
    defaults.setInteger("AgentNotices.onlyWhenAway", 0);
    EXPECT_EQ(AgentNoticeSettings::load(defaults), AgentNoticeSettings{});

    MemoryDefaults written;
    // onlyWhenAway equals its default here and must be written all the same.
    const AgentNoticeSettings settings{.waiting = false, .finished = true, .onlyWhenAway = true};
    settings.save(written);
    EXPECT_EQ(written.boolean("AgentNotices.waiting"), false);
    EXPECT_EQ(written.boolean("AgentNotices.finished"), true);
    EXPECT_EQ(written.boolean("AgentNotices.onlyWhenAway"), true);
    EXPECT_EQ(AgentNoticeSettings::load(written), settings);
}

// The start time has a fraction that is exact in binary, so the trip through JSON can be compared
// for equality.
TEST(AgentNoticeTarget, UserInfo) {
    const AgentNoticeTarget target{.agent = {812, 1'759'999'000.25}, .ownerPid = 77};
    const json::Json info = target.userInfo();
    EXPECT_EQ(info, json::Json::parse(R"({"agentPid": 812, "agentStart": 1759999000.25, "ownerPid": 77})"));
    EXPECT_EQ(AgentNoticeTarget::fromUserInfo(info), target);
    // A missing owner leaves the key out altogether and does not write a null.
    const AgentNoticeTarget ownerless{.agent = {812, 1'759'999'000.25}, .ownerPid = std::nullopt};
    EXPECT_FALSE(ownerless.userInfo().contains("ownerPid"));
    EXPECT_EQ(AgentNoticeTarget::fromUserInfo(ownerless.userInfo()), ownerless);

    struct Case {
        const char* text;
        std::optional<AgentNoticeTarget> target;
    };
    // The agent's pid and start are required, and a wrong type in either refuses the whole target.
    // The owner is optional: a bad one is dropped and the agent kept. Pids must be whole numbers
    // that fit 32 bits, so both limits, -2147483648 and 2147483647, pass, while 4294967296 is
    // refused, which plain narrowing would turn into 0. The start may be written as an integer, as
    // 100 is.
    const Case cases[] = {
        {R"({"agentPid": 812, "agentStart": 100})", AgentNoticeTarget{{812, 100}, std::nullopt}},
        {R"({"agentPid": 812, "agentStart": 100.5, "ownerPid": "77"})",
         AgentNoticeTarget{{812, 100.5}, std::nullopt}},
        {R"({"agentPid": 812, "agentStart": 100.5, "ownerPid": 4294967296})",
         AgentNoticeTarget{{812, 100.5}, std::nullopt}},
        {R"({"agentPid": -2147483648, "agentStart": 1, "ownerPid": 2147483647})",
         AgentNoticeTarget{{-2147483648, 1}, 2147483647}},
        {R"({"agentPid": 4294967296, "agentStart": 100.5})", std::nullopt},
        {R"({"agentPid": 812.5, "agentStart": 100.5})", std::nullopt},
        {R"({"agentPid": "812", "agentStart": 100.5})", std::nullopt},
        {R"({"agentPid": true, "agentStart": 100.5})", std::nullopt},
        {R"({"agentPid": 812, "agentStart": "100.5"})", std::nullopt},
        {R"({"agentPid": 812})", std::nullopt},
        {R"({"agentStart": 100.5})", std::nullopt},
        {R"({"agentPid": null, "agentStart": 100.5})", std::nullopt},
        {R"([812, 100.5])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AgentNoticeTarget::fromUserInfo(json::Json::parse(c.text)), c.target);
    }
}

// Entries stand newest first and at most five are kept, whether they come from skipped decisions
// or from sendings.
TEST(AgentNoticeHistory, KeepsTheNewestFiveAndNumbersSkippedOnes) {
    AgentNoticeHistory history;
    const AgentNoticeDecision skipped{AgentNoticeKind::waiting, 1, Outcome::notActive(), std::nullopt};
    // Six skips at times 100 to 105 go one over the limit, so the oldest, "skipped-1", falls out.
    for (int i = 0; i < 6; ++i)
        history.addSkipped({skipped}, 100 + i);
    // The count numbers the skips and is not the size of the list: it is 6 while five entries
    // remain. Numbering by size would repeat ids once the list is full.
    EXPECT_EQ(history.count, 6);
    std::vector<std::string> ids;
    for (const auto& entry : history.entries)
        ids.push_back(entry.id);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"skipped-6", "skipped-5", "skipped-4", "skipped-3", "skipped-2"}));
    EXPECT_EQ(history.entries.front(),
              (AgentNoticeHistory::Entry{"skipped-6", 105, "An agent started to wait for you",
                                         Result::notActive()}));

    // Only decisions that held a notice back make entries.
    history.addSkipped({{AgentNoticeKind::finished, 2, Outcome::inFront(), 30},
                        {AgentNoticeKind::waiting, 3, Outcome::told(), std::nullopt},
                        {AgentNoticeKind::waiting, 3, Outcome::atLaunch(), std::nullopt},
                        {AgentNoticeKind::finished, 4, Outcome::backAtWork(1), 30}},
                       200);
    // Of the four decisions just the one with the agent's app in front adds an entry. The told one
    // is no skip, and those for a wait at launch and for an agent back at work leave no trace
    // here, though their log lines do say "skipped".
    EXPECT_EQ(history.count, 7);
    EXPECT_EQ(history.entries.front(),
              (AgentNoticeHistory::Entry{"skipped-7", 200, "An agent finished", Result::inFront()}));

    // An entry for a sending takes its id and title from the content. The id matters most, since
    // the delivery result is matched to the entry by it.
    AgentNoticeContent content;
    content.id = "finished-1-2-3";
    content.title = "Claude Code finished";
    history.addSending(content, 300);
    EXPECT_EQ(history.entries.size(), 5u);
    EXPECT_EQ(history.entries.front(),
              (AgentNoticeHistory::Entry{"finished-1-2-3", 300, "Claude Code finished", Result::sending()}));
    history.delivered("finished-1-2-3", AgentNoticeDelivery::noBanner);
    EXPECT_EQ(history.entries.front().result, Result::sent(AgentNoticeDelivery::noBanner));
    // The copy shows that a result for an id no longer in the list changes nothing at all: no
    // entry is added and none is altered. A delivery answer can thus arrive after its entry was
    // pushed out.
    const auto before = history;
    history.delivered("skipped-1", AgentNoticeDelivery::delivered); // trimmed long ago
    EXPECT_EQ(history, before);
}

// The wording separates notices held back before posting ("Not sent") from those that were posted
// but did not appear ("Not shown").
TEST(AgentNoticeHistory, ResultTexts) {
    struct Case {
        Result result;
        std::string_view text;
    };
    const Case cases[] = {
        {Result::sent(AgentNoticeDelivery::delivered), "Delivered"},
        {Result::sent(AgentNoticeDelivery::noBanner),
         "Delivered without a banner: banners are off in your desktop's notification settings"},
        {Result::sent(AgentNoticeDelivery::notAllowed),
         "Not shown: no notification server answered"},
        {Result::sent(AgentNoticeDelivery::failed), "Not shown: the notification server did not take it"},
        {Result::sending(), "Sending"},
        {Result::inFront(), "Not sent: you were in the agent's app"},
        {Result::notActive(), "Not sent: agent zumbrel was off or paused"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result.text(), c.text);
}

// The start time is fixed, so readings with the same pid in successive calls have the same
// identity and count as one running agent.
AgentReading reading(int pid, ReportedState state) {
    AgentReading r;
    r.agentID = "codex";
    r.displayName = "Codex";
    r.identity = {pid, 1'759'999'000};
    r.verdict.state = state;
    return r;
}

// Drives two agents through work, a stop while notices are inactive, renewed work, and a stop that
// is announced. The reducer and the history carry state from call to call, so the steps can't be
// reordered or dropped.
TEST(AnnounceNotices, LogsDecisionsKeepsHistoryAndWordsWhatIsPosted) {
    // The capture has to exist before the first call, because the expected lines include those
    // logged at t + 10.
    ScopedLogCapture capture;
    AgentNoticeReducer reducer;
    AgentNoticeHistory history;
    AgentNoticeInput input{.settings = {.waiting = true, .finished = true, .onlyWhenAway = false},
                           .active = true};
    const SleepOutlook outlook{SleepOutlook::LetsGoIn{200, SleepOutlook::SleepTimer{10}}};
    constexpr Date t = 1'760'000'000;

    // The first call gives both agents a working state, so what follows is a change from work and
    // not a state found at launch.
    input.readings = {reading(1, ReportedState::working), reading(2, ReportedState::working)};
    EXPECT_TRUE(announceNotices(reducer, input, outlook, t, history).empty());
    input.readings = {reading(1, ReportedState::waitingForUser), reading(2, ReportedState::idle)};
    // Being inactive settles the skips within this same call: both history entries carry t + 10.
    input.active = false;
    EXPECT_TRUE(announceNotices(reducer, input, outlook, t + 10, history).empty());
    // Work starts afresh at t + 20, which is where the 10 s logged later are counted from.
    input.readings = {reading(1, ReportedState::working), reading(2, ReportedState::working)};
    input.active = true;
    (void)announceNotices(reducer, input, outlook, t + 20, history);
    // Both agents stop at t + 30, but the notices come from the next call: ids and history entries
    // carry t + 33. The time worked still ends at the stop, giving 10 s and not 13 s.
    input.readings = {reading(1, ReportedState::waitingForUser), reading(2, ReportedState::idle)};
    (void)announceNotices(reducer, input, outlook, t + 30, history);
    const auto posts = announceNotices(reducer, input, outlook, t + 33, history);

    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].title, "Codex is waiting for you");
    // 200 s is 3 minutes 20 seconds and is rounded up to 4, while the log line keeps the plain 200
    // s.
    EXPECT_EQ(posts[0].body, "agent zumbrel keeps your computer awake for 4 more minutes");
    EXPECT_EQ(posts[0].id, "waiting-1-1759999000-1760000033000");
    EXPECT_EQ(posts[1].title, "Codex finished");
    EXPECT_EQ(posts[1].body, std::nullopt); // 10 s of work
    // The outlook was passed to all five calls but is logged once, after the decisions of the call
    // that posted.
    EXPECT_EQ(capture.sink().messages("Notices"),
              (std::vector<std::string>{
                  "waiting skipped pid 1: agent zumbrel is off or paused",
                  "finished skipped pid 2: agent zumbrel is off or paused",
                  "waiting fired pid 1",
                  "finished fired pid 2 after 10 s", // the skipped finish ended that stretch
                  "sleep outlook: agent zumbrel lets go in 200 s, the sleep timer of the system is 10 min",
              }));
    // Within one call the later decision ends up in front, so the finish stands above the wait in
    // both pairs. Posted entries carry the agent's own title, skipped ones a general sentence
    // without its name.
    EXPECT_EQ(
        history.entries,
        (std::vector<AgentNoticeHistory::Entry>{
            {"finished-2-1759999000-1760000033000", t + 33, "Codex finished", Result::sending()},
            {"waiting-1-1759999000-1760000033000", t + 33, "Codex is waiting for you", Result::sending()},
            {"skipped-2", t + 10, "An agent finished", Result::notActive()},
            {"skipped-1", t + 10, "An agent started to wait for you", Result::notActive()},
        }));
}

} // namespace
} // namespace velkaro
