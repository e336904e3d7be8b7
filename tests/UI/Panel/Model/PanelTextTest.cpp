/*
 * Pins the exact English wording that PanelText and the types feeding it produce for headlines,
 * sleep outlooks, action titles, row details, spoken lines and error reasons. Most of the tests
 * walk a table of cases, where SCOPED_TRACE names the entry that failed and EXPECT lets the
 * remaining entries run. Durations go in as seconds and come out as whole minutes and hours, while
 * clock times take an explicit calendar and locale, so the expected text does not hang on the
 * machine's own zone. The first test also changes ICU's process-wide default locale and has to put
 * it back for the tests that follow.
 */
#include "UI/Panel/Model/PanelText.hpp"

#include "Detection/HoldPolicy.hpp"
#include "Detection/SleepOutlook.hpp"
#include "Detection/Verdict.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <limits>

namespace velkaro {
namespace {

TEST(PanelText, PercentIsTheSameInEveryUserLocale) {
    // The default locale belongs to the whole process, so it is saved here and restored at the
    // end. The checks in between are EXPECT and not ASSERT, because a failed ASSERT would return
    // from the test before the restore.
    const icu::Locale previous = icu::Locale::getDefault();
    for (const char* locale : {"en_US", "fr_FR", "de_DE", "ar_EG"}) {
        SCOPED_TRACE(locale);
        // ICU functions return without acting when the status they are given already holds a
        // failure, so each pass starts with a fresh one.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        EXPECT_EQ(PanelText::percent(25), "25%");
        EXPECT_EQ(PanelText::percent(0), "0%");
        // The comma is what tells a fixed format from a localised one: German formatting would
        // write the thousands with a point and put a space before the sign. This value and the
        // negative one also show that nothing is clamped to 0 to 100.
        EXPECT_EQ(PanelText::percent(1000), "1,000%");
        EXPECT_EQ(PanelText::percent(-5), "-5%");
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(previous, status);
}

// The caller hands over both verb forms and the subject picks one: a single agent gives its name
// and the first form, several give a count, the word "agents" and the second form.
TEST(PanelText, PhraseNamesOneOrCountsMany) {
    EXPECT_EQ(PanelText::phrase(HoldSubject::one("Claude Code"), "is working", "are working"),
              "Claude Code is working");
    EXPECT_EQ(PanelText::phrase(HoldSubject::many(3), "is working", "are working"), "3 agents are working");
    // An empty list gives no subject at all rather than a count of 0, so the result is an optional
    // that callers have to check.
    EXPECT_EQ(HoldSubject::of({}), std::nullopt);
    EXPECT_EQ(HoldSubject::of({"Codex"}), HoldSubject::one("Codex"));
    EXPECT_EQ(HoldSubject::of({"Codex", "Codex"}), HoldSubject::many(2)); // two processes of one agent
}

TEST(PanelText, SleepOutlookSentences) {
    using O = SleepOutlook;
    // The text is optional because an outlook with nothing to say returns no sentence, which is
    // different from an empty one.
    struct Case {
        SleepOutlook outlook;
        std::optional<std::string> text;
    };
    // Seconds become minutes by rounding up, with a floor of one: 181 s is just over 3 minutes and
    // reads 4, while 0 and -5 read 1. Rounding comes before the choice of unit, so 3540 s is "59
    // more minutes" but 3541 s rounds to 60 and reads "1 hour more". Note that "more" stands
    // before "minutes" but after a text that has hours. The second value of LetsGoIn varies
    // between the entries and leaves no trace in the sentence.
    const Case cases[] = {
        {{O::MacSleepsIn{240}}, "Your computer sleeps in 4 minutes"},
        {{O::MacSleepsIn{181}}, "Your computer sleeps in 4 minutes"}, // minutes round up
        {{O::MacSleepsIn{10}}, "Your computer sleeps in 1 minute"},   // at least one
        {{O::MacSleepsIn{0}}, "Your computer sleeps in 1 minute"},
        {{O::MacSleepsIn{3601}}, "Your computer sleeps in 1 hour 1 minute"},
        {{O::LetsGoIn{30, O::SleepTimer{10}}}, "agent zumbrel keeps your computer awake for 1 more minute"},
        {{O::LetsGoIn{-5, O::NeverSleeps{}}}, "agent zumbrel keeps your computer awake for 1 more minute"},
        {{O::LetsGoIn{61, O::SleepTimerUnknown{}}}, "agent zumbrel keeps your computer awake for 2 more minutes"},
        {{O::LetsGoIn{3540, O::AnotherAppHolds{}}}, "agent zumbrel keeps your computer awake for 59 more minutes"},
        {{O::LetsGoIn{3541, O::SleepTimer{1}}}, "agent zumbrel keeps your computer awake for 1 hour more"},
        {{O::LetsGoIn{5400, O::SleepTimer{1}}},
         "agent zumbrel keeps your computer awake for 1 hour 30 minutes more"},
        {{O::NothingSaid{}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("nothing"));
        EXPECT_EQ(c.outlook.sentence(), c.text);
    }
    // Durations beyond any clock still give words.
    EXPECT_EQ(PanelText::timeLeft(std::numeric_limits<double>::quiet_NaN()), "1 minute");
    // Infinity is compared with another huge duration instead of fixed words, so both must end at
    // the same upper bound while the test leaves that bound open. Converting NaN, infinity or
    // 1e300 straight to an integer would be undefined behaviour in C++, so the value has to be
    // limited first.
    EXPECT_EQ(PanelText::moreTime(std::numeric_limits<double>::infinity()),
              PanelText::timeLeft(1e300) + " more");
}

// Dates below: 1'700'000'000 is 2023-11-14 22:13:20 UTC, 23:13:20 in Berlin.
const UserCalendar berlin{"Europe/Berlin"};
// German prints 24-hour times, which is why the headline tests below expect forms such as 23:13
// and 00:10.
const UserLocale german{"de_DE"};

// Zone and locale do separate jobs: the zone moves the instant, the locale picks the form.
// 22:13:20 UTC is 17:13 in New York, five hours behind in November, and still has the German form
// when the locale is de_DE. The 20 seconds are left out.
TEST(PanelText, ClockTimesFollowTheLocaleAndTheCalendarsZone) {
    struct Case {
        const char* zone;
        const char* locale;
        const char* text;
    };
    const Case cases[] = {
        {"Europe/Berlin", "de_DE", "23:13"},
        {"Europe/Berlin", "en_GB", "23:13"},
        {"Europe/Berlin", "en_US", "11:13\u202FPM"}, // ICU's narrow no-break space before PM
        {"America/New_York", "de_DE", "17:13"},
        {"UTC", "de_DE", "22:13"},
        {"No/Such_Zone", "de_DE", "22:13"}, // an unknown zone acts as UTC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.locale);
        EXPECT_EQ(PanelText::time(1'700'000'000, UserCalendar{c.zone}, UserLocale{c.locale}), c.text);
    }
    // A time that is not a number gives an empty string, not some invented clock time.
    EXPECT_EQ(PanelText::time(std::numeric_limits<double>::quiet_NaN(), berlin, german), "");
}

TEST(PanelText, HeadlineForEveryCase) {
    using H = HoldHeadline;
    using O = SleepOutlook;
    const HoldSubject codex = HoldSubject::one("Codex");
    const O nothing{O::NothingSaid{}};
    // 90 s is one and a half minutes and rounds up to the "2 more minutes" of the held wait. The
    // other entries that carry this outlook check that it leaves their subtitle alone.
    const O letsGo{O::LetsGoIn{90, O::SleepTimer{10}}};
    const std::string awake = "Your computer stays awake";
    const std::string canSleep = "Your computer can sleep";
    const std::string stopped = "agent zumbrel has stopped";
    struct Case {
        HoldHeadline headline;
        SleepOutlook outlook;
        std::string title;
        std::string subtitle;
    };
    // The title says whether the computer is held awake, the subtitle says why. That is why
    // waitingHeld and waitingReleased share the words "is waiting for you" under opposite titles.
    // For a held wait the outlook is added after a comma, and with nothing to add the comma goes
    // too. Several idle agents read "All agents", without the count that the other plural forms
    // show.
    const Case cases[] = {
        {H::working(codex), nothing, awake, "Codex is working"},
        {H::working(HoldSubject::many(3)), nothing, awake, "3 agents are working"},
        {H::waitingHeld(HoldSubject::one("Claude Code")), letsGo, awake,
         "Claude Code is waiting for you, for at least 2 more minutes"},
        {H::waitingHeld(HoldSubject::many(2)), {O::MacSleepsIn{240}}, awake,
         "2 agents are waiting for you, your computer sleeps in 4 minutes"},
        {H::waitingHeld(codex), nothing, awake, "Codex is waiting for you"},
        {H::finishedRecently(codex), nothing, awake, "Codex finished a moment ago"},
        {H::finishedRecently(HoldSubject::many(2)), nothing, awake, "2 agents finished a moment ago"},
        {H::open(codex), letsGo, awake, "Codex is open"}, // the outlook counts only for a held wait
        {H::open(HoldSubject::many(2)), nothing, awake, "2 agents are open"},
        {H::reachable(1'700'000'000), nothing, awake, "Reachable until 23:13"},
        {H::idle(codex), nothing, canSleep, "Codex is idle"},
        {H::idle(HoldSubject::many(4)), nothing, canSleep, "All agents are idle"},
        {H::waitingReleased(codex), letsGo, canSleep, "Codex is waiting for you"},
        {H::waitingReleased(HoldSubject::many(2)), nothing, canSleep, "2 agents are waiting for you"},
        {H::safetyStop(SafetyStop::batteryLow(20)), nothing, stopped, "The battery is at 20%"},
        {H::safetyStop(SafetyStop::weakCharger(45)), nothing, stopped,
         "Your charger is too weak and the battery is at 45%"},
        {H::safetyStop(SafetyStop::tooHot()), nothing, stopped, "Your computer got too hot"},
        {H::alwaysOn(), nothing, awake, "Until you turn it off"},
        {H::remoteAccess(), nothing, awake, "Reachable while plugged in"},
        {H::noAgents(), letsGo, canSleep, "No agent is open"},
        {H::switchedOff(), nothing, "agent zumbrel is off", "Your computer sleeps as usual"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headline.text());
        // The current time equals the end of the reachable entry, so that entry needs no word for
        // another day. lockFailed is false throughout, so these wordings are pinned for that case
        // alone.
        const auto lines = PanelText::headline(c.headline, c.outlook, 1'700'000'000, berlin, german, /*lockFailed=*/false);
        EXPECT_EQ(lines.title, c.title);
        EXPECT_EQ(lines.subtitle, c.subtitle);
    }
}

// Whether a pause ends "tomorrow" depends on the calendar day in the given zone, not on the UTC
// day or on how long the pause lasts.
TEST(PanelText, PausedSaysTomorrowByTheCalendarDayOfItsZone) {
    struct Case {
        Date now;
        Date until;
        UserCalendar calendar;
        const char* subtitle;
    };
    // 1'700'001'000 is 22:30 UTC and 23:30 in Berlin. A pause of 2400 s from there ends at 00:10
    // in Berlin, which is tomorrow, but at 23:10 in UTC, which is still today. The same pair of
    // instants therefore needs "tomorrow" under one calendar and not under the other.
    const Case cases[] = {
        // 23:30 in Berlin: 23:50 is today, 00:10 (still the same day in UTC) is tomorrow.
        {1'700'001'000, 1'700'002'200, berlin, "Starts again at 23:50"},
        {1'700'001'000, 1'700'003'400, berlin, "Starts again tomorrow at 00:10"},
        // 00:30 in Berlin: 01:00 is today although UTC has just changed days.
        {1'700'004'600, 1'700'006'400, berlin, "Starts again at 01:00"},
        // The same instants judged in UTC.
        {1'700'001'000, 1'700'003'400, UserCalendar{"UTC"}, "Starts again at 23:10"},
        {1'700'004'600, 1'700'006'400, UserCalendar{"UTC"}, "Starts again tomorrow at 00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subtitle);
        const auto lines = PanelText::headline(HoldHeadline::paused(c.until), SleepOutlook{}, c.now, c.calendar, german,
                                              /*lockFailed=*/false);
        EXPECT_EQ(lines.title, "agent zumbrel is paused");
        EXPECT_EQ(lines.subtitle, c.subtitle);
    }
}

TEST(PanelText, WaitingEndWordsTheOutlookInsideASentence) {
    using O = SleepOutlook;
    // This wording continues a sentence after a comma, as in the held wait headlines, so it starts
    // in lower case and says "for at least" where the full sentence names the app. An outlook with
    // nothing to say gives no value, which tells the caller to leave the comma out.
    EXPECT_EQ(PanelText::waitingEnd({O::MacSleepsIn{10}}), "your computer sleeps in 1 minute");
    EXPECT_EQ(PanelText::waitingEnd({O::LetsGoIn{3600, O::NeverSleeps{}}}), "for at least 1 hour more");
    EXPECT_EQ(PanelText::waitingEnd({O::NothingSaid{}}), std::nullopt);
}

TEST(PanelText, ActionTitles) {
    using A = PanelAction;
    struct Case {
        PanelAction action;
        const char* title;
    };
    // Titles come from the kind of action and its choice. The agent id "codex" and the pair {42,
    // 1.5} do not show up in them, while the name "Terminal" passed to goToAgent does.
    const Case cases[] = {
        {A::pause(PauseChoice::thirtyMinutes), "Pause for 30 minutes"},
        {A::pause(PauseChoice::oneHour), "Pause for 1 hour"},
        {A::pause(PauseChoice::untilTomorrow), "Pause until tomorrow"},
        {A::stayReachable(ReachableChoice::oneHour), "Stay reachable for 1 hour"},
        {A::stayReachable(ReachableChoice::twoHours), "Stay reachable for 2 hours"},
        {A::stayReachable(ReachableChoice::fourHours), "Stay reachable for 4 hours"},
        {A::setAgentRule("codex", AgentRule::automatic), "Automatic"},
        {A::setAgentRule("codex", AgentRule::alwaysWorkingWhileOpen), "This agent is working"},
        {A::setAgentRule("codex", AgentRule::ignore), "Ignore this agent"},
        {A::goToAgent({42, 1.5}, "Terminal"), "Go to Terminal"},
        {A::allowHelperAgain(), "Allow the helper again"},
        {A::tryHelperAgain(), "Try again"},
        {A::setUpLidClosed(), "Set up\u2026"},
        {A::dismissLidClosedHint(), "Dismiss"},
        {A::resume(), "Resume"},
        {A::stopReachable(), "Stop"},
        {A::agentNotListed(), "My agent is not listed"},
        {A::openAgentSettings(), "Open agent settings\u2026"},
        {A::dismissSleepNote(), "Dismiss"},
        {A::openHelp(), "Help\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.action.title(), c.title);
    }
}

TEST(PanelText, RowDetails) {
    struct Case {
        // Holds the finished result, so the calls run while the table is built, before any trace
        // is set.
        std::string text;
        const char* expected;
    };
    // Taking these functions by name with auto works only while none of them is overloaded, since
    // auto cannot choose from a set of overloads.
    const auto idle = PanelText::idle;
    const auto working = PanelText::working;
    const auto waiting = PanelText::waiting;
    const VerdictReason busy = VerdictReason::reportsBusy();
    // The flag decides what a short time reads as: 20 s gives "a moment ago" when it is true and
    // the plain state when it is false. At 300 s the minutes are shown either way. Commands and
    // background tasks leave a short time out even with the flag set, and an agent that counts as
    // working by rule shows no time at all.
    const Case cases[] = {
        {idle(std::nullopt, true), "Idle"},
        {idle(300, false), "Idle for 5 minutes"},
        {idle(20, true), "Finished a moment ago"},
        {idle(20, false), "Idle"},
        {working(VerdictReason::runningCommand(2), 300, true), "Running 2 commands for 5 minutes"},
        {working(VerdictReason::backgroundJob(1), 20, true), "Running 1 background task"},
        {working(VerdictReason::alwaysWorkingByRule(), 600, true), "Always counts as working"},
        {working(busy, 7200, false), "Working for 2 hours"},
        {working(busy, 20, true), "Started a moment ago"},
        {working(busy, 20, false), "Working"},
        {working(busy, std::nullopt, true), "Working"},
        {waiting(300, true), "Waiting for your answer for 5 minutes"},
        {waiting(20, true), "Asked you a moment ago"},
        {waiting(20, false), "Waiting for your answer"},
        {waiting(std::nullopt, true), "Waiting for your answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(PanelText, CountsHelpAndSpokenLines) {
    // The arguments are the working, waiting and idle counts, in that order. Zero counts are left
    // out, and "session" is spelled out only when idle stands alone.
    EXPECT_EQ(PanelText::groupSpoken(0, 0, 1), "1 idle session");
    EXPECT_EQ(PanelText::groupSpoken(0, 0, 3), "3 idle sessions");
    EXPECT_EQ(PanelText::groupSpoken(2, 0, 3), "2 working, 3 idle");
    EXPECT_EQ(PanelText::groupSpoken(1, 2, 0), "1 working, 2 waiting for you");
    EXPECT_EQ(PanelText::activeCounts(0, 0), std::vector<std::string>{});

    const auto goTo = PanelAction::goToAgent({42, 1.5}, "Terminal");
    // The action title and the detail are joined by a line break only when both are there, so a
    // missing one leaves no blank line.
    EXPECT_EQ(PanelText::help(std::nullopt, ""), "");
    EXPECT_EQ(PanelText::help(goTo, ""), "Go to Terminal");
    EXPECT_EQ(PanelText::help(std::nullopt, "Session api"), "Session api");
    EXPECT_EQ(PanelText::help(goTo, "Session api"), "Go to Terminal\nSession api");

    EXPECT_EQ(PanelText::batterySpoken(42, 20), "Battery 42 percent, agent zumbrel lets your computer sleep at 20 percent");
    EXPECT_EQ(PanelText::batterySpokenStopped(19, 25), "Battery 19 percent, agent zumbrel starts again at 25 percent");
    EXPECT_EQ(PanelText::reachableCost(), "Uses about 1% of battery per hour");
    EXPECT_EQ(PanelText::menuBarAwake(), "agent zumbrel: your computer stays awake");
    EXPECT_EQ(PanelText::menuBarWaiting(), "agent zumbrel: an agent is waiting for you");
    EXPECT_EQ(PanelText::menuBarCanSleep(), "agent zumbrel: your computer can sleep");
    EXPECT_EQ(PanelText::menuBarPaused(), "agent zumbrel: paused");
    EXPECT_EQ(PanelText::menuBarOff(), "agent zumbrel: off");
    EXPECT_EQ(PanelText::menuBarNeedsAttention(), "agent zumbrel: needs attention");
}

// A service's error message goes into the attention line and the tool tip on one short line.
TEST(PanelText, WhyTheComputerCannotBeKeptAwakeIsOneShortLine) {
    // The long cases are built from whyLimit and follow it when it changes. The parenthesis case
    // needs a limit of at least 74, because a negative count would turn into a huge string size.
    const std::string limit(PanelText::whyLimit, 'x');
    struct Case {
        const char* name;
        std::string why;
        std::string shown;
    };
    const Case cases[] = {
        {"short", "the system bus cannot be reached", "the system bus cannot be reached"},
        {"at the limit", limit, limit},
        {"over the limit", limit + "y", std::string(PanelText::whyLimit - 1, 'x') + "\u2026"},
        {"two lines", "logind refused the lock (Access denied\nSee the journal)",
         "logind refused the lock (Access denied\u2026)"},
        {"a parenthesis the cut opens", std::string(70, 'x') + " (" + limit + ")",
         std::string(70, 'x') + " (" + std::string(PanelText::whyLimit - 70 - 2 - 2, 'x') + "\u2026)"},
        {"two the cut opens, one closed", "a (b) c (d (" + limit + "))",
         "a (b) c (d (" + std::string(PanelText::whyLimit - 12 - 3, 'x') + "\u2026))"},
        {"a whole first line of the limit", limit + "\nmore", std::string(PanelText::whyLimit - 1, 'x') + "\u2026"},
        {"a line break at the end", "logind refused the lock (Access denied)\r\n",
         "logind refused the lock (Access denied)"},
        {"a character of two bytes counts once", std::string(PanelText::whyLimit - 1, 'x') + "\u00e9",
         std::string(PanelText::whyLimit - 1, 'x') + "\u00e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PanelText::cannotHold(c.why),
                  "agent zumbrel cannot keep your computer awake because " + c.shown);
        EXPECT_EQ(PanelText::cannotHoldSpoken(c.why),
                  "agent zumbrel: cannot keep your computer awake because " + c.shown);
    }
    // Each "e" with its combining accent is two code points but counts as one. Three of them
    // exceed a limit of 2, so one stays whole and the ellipsis takes the second place.
    EXPECT_EQ(PanelText::oneLine("e\u0301e\u0301e\u0301", 2), "e\u0301\u2026") << "user-perceived characters";
}

TEST(PanelText, SleepReasonClauses) {
    using R = SleepReason;
    struct Case {
        SleepReason reason;
        const char* text;
    };
    // Waiting times under a minute read "a moment" here, as with 30 s, and are not raised to one
    // minute as in the outlook sentences.
    const Case cases[] = {
        {{R::Battery{15}}, "the battery was at 15%"},
        {{R::WaitedTooLong{HoldSubject::one("Codex"), 300}}, "Codex waited for you longer than 5 minutes"},
        {{R::WaitedTooLong{HoldSubject::many(2), 30}}, "2 agents waited for you longer than a moment"},
        {{R::LidClosedNoHelper{}}, "the lid was closed on battery and the helper is not set up"},
        {{R::LidClosedSettingOff{}},
         "the lid was closed on battery and staying awake with the lid closed is turned off"},
        {{R::TooHot{}}, "your computer got too hot"},
        {{R::Paused{}}, "agent zumbrel was paused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PanelText::sleepReason(c.reason), c.text);
    }
}

} // namespace
} // namespace velkaro
