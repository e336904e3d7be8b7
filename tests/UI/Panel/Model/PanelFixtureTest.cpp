/*
 * Checks the reader that turns a JSON fixture into the panel's input. One test fills a wide
 * fixture and compares the result as a whole with an input built by hand; the other feeds it small
 * fixtures that each break one rule and expects a refusal. Both parse the text first, so the
 * reader is given a JSON value and a fault in the JSON syntax is reported separately.
 */
#include "PanelFixture.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

// Reports bad JSON without stopping the test, since a fatal gtest assertion cannot be used in a
// function that returns a value. The default value it then returns lets the caller go on.
json::Json parsed(std::string_view text) {
    const auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(json::Json{});
}

TEST(PanelFixture, ReadsEveryField) {
    const auto input = testing::panelInputFromJson(parsed(R"({
      "decision": {"hold": true, "lidClosedFlag": true, "waitingEnds": 90.5,
        "headline": {"kind": "waitingHeld", "subject": {"many": 2}},
        "perAgent": [{"cause": "waitingForUser", "reading": {"agentID": "codex", "displayName": "Codex",
          "level": "generic", "kind": "desktop", "identity": "-7:1765432100.25", "hasLiveSession": true,
          "verdict": {"state": "waiting", "confidence": "inferredWeak", "reason": "noActivity:30"}}}]},
      "mode": "always",
      "labels": {"-7:1765432100.25": "api"},
      "hints": {"-7:1765432100.25": {"name": "Refactor", "terminal": "pts/1"}},
      "hosts": {"-7:1765432100.25": "Terminal"},
      "calendar": "Europe/Paris", "locale": "fr_FR", "pausedUntil": 10, "reachableUntil": 20,
      "clock": {"-7:1765432100.25": {"state": "waiting", "since": 5, "before": "working"}},
      "settings": {"batteryFloorPercent": 30, "agentRules": {"codex": "ignore"}},
      "flagLeftOn": true, "lidClosedNeedsSetup": true, "helperNotResponding": true, "helperRepairTried": true,
      "helperLost": true, "lidClosedHintDismissed": true, "enabled": false, "onBattery": true,
      "macSleep": {"lidClosed": true, "onBattery": true, "flagInUse": true, "sleepTimerMinutes": 0, "otherAppHolds": true},
      "batteryPercent": -3,
      "sleepNote": {"at": 30, "reason": {"kind": "waitedTooLong", "subject": {"one": "Codex"}, "hold": 300}},
      "holdFailure": "the system bus cannot be reached"
    })"));
    // Must come before the result is dereferenced below, and prints the reader's error when there
    // is one.
    ASSERT_TRUE(input) << input.error();

    // An identity is written as pid, colon, start time. The start time ends in .25, which a double
    // holds exactly, so it can serve as a map key and be compared for equality. The negative pid
    // shows that the sign is read too.
    const ProcessIdentity id{-7, 1765432100.25};
    PanelInput expected;
    // The fixture spells some values differently from the code: the state waiting becomes
    // waitingForUser, and noActivity:30 becomes a reason that carries the number 30.
    AgentReading reading{.agentID = "codex",
                         .displayName = "Codex",
                         .level = AgentDefinition::Level::generic,
                         .kind = AgentDefinition::Kind::desktop,
                         .identity = id,
                         .hasLiveSession = true,
                         .verdict = {ReportedState::waitingForUser, AgentVerdict::Confidence::inferredWeak,
                                     VerdictReason::noActivity(30)},
                         .turn = std::nullopt};
    // The values go by position here, with waitingEnds last although the fixture gives it earlier.
    // The same holds for macSleep and the clock entries, where two swapped values of one type
    // would still compile.
    expected.decision = {true, true, HoldHeadline::waitingHeld(HoldSubject::many(2)),
                         {{reading, HoldCause::waitingForUser}}, 90.5};
    expected.mode = AwakeMode::always;
    expected.labels = {{id, "api"}};
    expected.hints = {{id, SessionHint{"Refactor", "pts/1"}}};
    expected.hosts = {{id, "Terminal"}};
    expected.calendar.timeZone = "Europe/Paris";
    expected.locale.id = "fr_FR";
    expected.pausedUntil = 10;
    expected.reachableUntil = 20;
    expected.clock.entries = {{id, {ReportedState::waitingForUser, 5, ReportedState::working}}};
    expected.settings.batteryFloorPercent = 30;
    expected.settings.agentRules = {{"codex", AgentRule::ignore}};
    expected.flagLeftOn = expected.lidClosedNeedsSetup = expected.helperNotResponding = true;
    expected.holdFailure = "the system bus cannot be reached";
    expected.helperRepairTried = expected.helperLost = expected.lidClosedHintDismissed = true;
    expected.enabled = false;
    expected.onBattery = true;
    expected.macSleep = {true, true, true, 0, true};
    // The reader passes a negative percentage on as it is; it does not clamp it to 0.
    expected.batteryPercent = -3;
    expected.sleepNote = SleepNote{30, SleepReason{SleepReason::WaitedTooLong{HoldSubject::one("Codex"), 300}}};
    // Comparing the whole input also catches a value that was read into the wrong field. A new
    // field needs a value in the fixture and in the expected input, or this comparison cannot
    // notice that it is not read.
    EXPECT_EQ(*input, expected);

    // An empty object is a valid fixture, so a fixture needs to name only the fields it changes
    // from their defaults.
    EXPECT_EQ(testing::panelInputFromJson(parsed("{}")).value(), PanelInput{});
}

TEST(PanelFixture, RefusesWhatItCannotReadExactly) {
    const char* reading = R"({"agentID": "a", "displayName": "A", "identity": "%s", "verdict": {"state": "%s", "reason": "%s"}})";
    // Puts the three texts into one reading and wraps it in the decision. The added ending closes,
    // in turn, the agent entry, the perAgent list, the decision and the whole fixture.
    const auto withReading = [&](const char* identity, const char* state, const char* reason) {
        char text[512];
        std::snprintf(text, sizeof text, reading, identity, state, reason);
        return std::string(R"({"decision": {"perAgent": [{"reading": )") + text + "}]}}";
    };
    struct Case {
        const char* what;
        std::string fixture;
    };
    // The rows built with withReading start from 100:1.0, idle and atPrompt and change one part,
    // so a row points at one rule. Unknown field names are refused as well, which keeps a misspelt
    // field from silently leaving a default in place. The state waitingForUser is refused because
    // fixtures write waiting.
    const Case cases[] = {
        {"a misspelt field", R"({"onbattery": true})"},
        {"a misspelt field of a reading", R"({"decision": {"perAgent": [{"reading": {"agentId": "a"}}]}})"},
        {"a text for a Boolean", R"({"enabled": "yes"})"},
        {"a fraction for a percent", R"({"batteryPercent": 20.5})"},
        {"an unknown headline", R"({"decision": {"headline": {"kind": "sleepy"}}})"},
        {"a headline without its subject", R"({"decision": {"headline": {"kind": "working"}}})"},
        {"an unknown mode", R"({"mode": "sometimes"})"},
        {"an identity without a start", withReading("100", "idle", "atPrompt")},
        {"an identity with a bad pid", withReading("x:1.0", "idle", "atPrompt")},
        {"an identity with trailing text", withReading("100:1.5s", "idle", "atPrompt")},
        {"a reason without its number", withReading("100:1.0", "idle", "noActivity")},
        {"a reason with a number it has none of", withReading("100:1.0", "idle", "atPrompt:3")},
        {"an unknown reason", withReading("100:1.0", "idle", "napping")},
        {"an unknown state", withReading("100:1.0", "waitingForUser", "atPrompt")},
        {"a bad identity as a key", R"({"labels": {"100": "api"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the refusal is checked, not the wording of its error, so messages can change
        // freely.
        EXPECT_FALSE(testing::panelInputFromJson(parsed(c.fixture)));
    }
}

} // namespace
} // namespace velkaro
