/*
 * Checks how detection settings turn into JSON and back. Reading is lenient about absent keys and
 * about numbers out of range, which are clamped or replaced by the default, but a wrong type or an
 * unknown rule fails the whole object. Writing puts out the defaults too, and what was written
 * must read back equal. Tests that expect success go through read(), which parses the text and
 * decodes it in one step.
 */
#include "Detection/DetectionSettings.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velkaro {
namespace {

using json::Json;

// Text that does not parse and an object that does not decode are each reported with the text.
// ASSERT works only in functions returning void, so the failures are noted with EXPECT and default
// settings are returned.
DetectionSettings read(std::string_view text) {
    auto document = json::parse(text);
    EXPECT_TRUE(document) << text;
    auto settings = DetectionSettings::fromJson(document.value_or(Json()));
    EXPECT_TRUE(settings) << text << ": " << (settings ? "" : settings.error());
    return settings.value_or(DetectionSettings{});
}

TEST(DetectionSettings, DurationsAndFloorAreClampedOnReading) {
    struct Case {
        const char* json;
        double releaseAfterState;
        std::int64_t floor;
    };
    // A duration below 1 becomes the default 120 and one above 86400 is cut to 86400. The floor is
    // clamped at both ends, so 3 gives 5 and 80 gives 50. 30.0 passes for an integer because it
    // has no fraction.
    const Case cases[] = {
        {R"({})", 120, 20},
        {R"({"releaseAfterState": 0.5})", 120, 20},
        {R"({"releaseAfterState": -3})", 120, 20},
        {R"({"releaseAfterState": 1})", 1, 20},
        {R"({"releaseAfterState": 1.5})", 1.5, 20},
        {R"({"releaseAfterState": 86400})", 86400, 20},
        {R"({"releaseAfterState": 100000})", 86400, 20},
        {R"({"releaseAfterState": null, "batteryFloorPercent": null})", 120, 20},
        {R"({"batteryFloorPercent": 3})", 120, 5},
        {R"({"batteryFloorPercent": 5})", 120, 5},
        {R"({"batteryFloorPercent": 50})", 120, 50},
        {R"({"batteryFloorPercent": 80})", 120, 50},
        {R"({"batteryFloorPercent": 30.0})", 120, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const DetectionSettings s = read(c.json);
        EXPECT_EQ(s.releaseAfterState, c.releaseAfterState);
        EXPECT_EQ(s.batteryFloorPercent, c.floor);
    }
    // Every duration follows the same rule.
    const DetectionSettings s =
        read(R"({"releaseAfterActivity": 0, "waitingHold": 1e9, "weakEvidenceCap": 600.25})");
    // Each field falls back to its own default, here 300 and not 120. 1e9 is cut to a day, and
    // 600.25 is in range and keeps its fraction.
    EXPECT_EQ(s.releaseAfterActivity, 300);
    EXPECT_EQ(s.waitingHold, 86400);
    EXPECT_EQ(s.weakEvidenceCap, 600.25);

    // A non-finite number (a value built in memory; JSON text cannot hold one) is the default.
    Json object = Json::object();
    // Infinity is not cut to 86400 as a large finite number would be.
    object["waitingHold"] = std::numeric_limits<double>::infinity();
    object["weakEvidenceCap"] = std::numeric_limits<double>::quiet_NaN();
    const auto nonFinite = DetectionSettings::fromJson(object);
    ASSERT_TRUE(nonFinite);
    EXPECT_EQ(nonFinite->waitingHold, 300);
    EXPECT_EQ(nonFinite->weakEvidenceCap, 1800);
}

TEST(DetectionSettings, WrongTypesAndUnknownRulesFailTheWholeObject) {
    // Rule names are compared with case, so "Ignore" is unknown, and null is no rule either. A
    // single 7 among the names fails the object instead of being skipped, and 20.5 fails where
    // 20.0 would be read.
    const char* unreadable[] = {
        R"([])",
        R"({"releaseAfterState": "120"})",
        R"({"batteryFloorPercent": 20.5})",
        R"({"batteryFloorEnabled": 1})",
        R"({"agentRules": {"codex": "Ignore"}})",
        R"({"agentRules": {"codex": null}})",
        R"({"agentRules": ["codex"]})",
        R"({"userAgentNames": "myagent"})",
        R"({"userAgentNames": ["myagent", 7]})",
    };
    for (const char* text : unreadable) {
        SCOPED_TRACE(text);
        // The parse result is dereferenced unchecked because these texts are all valid JSON; it is
        // the decoding that must fail.
        EXPECT_FALSE(DetectionSettings::fromJson(*json::parse(text)));
    }
}

TEST(DetectionSettings, WritesAllTwelveKeysAndRoundTrips) {
    // The defaults, every key by its name.
    const Json written = DetectionSettings{}.toJson();
    EXPECT_EQ(written, *json::parse(R"({
        "releaseAfterState": 120.0, "releaseAfterActivity": 300.0, "waitingHold": 300.0,
        "weakEvidenceCap": 1800.0, "batteryFloorPercent": 20, "batteryFloorEnabled": true,
        "stayAwakeLidClosedOnBattery": true, "displayOffLidClosed": true, "dimAsLidCloses": true,
        "stayAwakeForRemoteAccess": true, "agentRules": {}, "userAgentNames": []})"))
        << written.dump();
    // Equality of JSON numbers does not tell 20 from 20.0, so the integer type needs its own
    // check.
    EXPECT_TRUE(written["batteryFloorPercent"].is_number_integer());

    // Each field differs from its default, so a key lost in writing or reading shows up as an
    // inequality. 1 and 86400 are the limits of a duration and must pass unchanged.
    DetectionSettings custom;
    custom.releaseAfterState = 90.5;
    custom.releaseAfterActivity = 1;
    custom.waitingHold = 86400;
    custom.weakEvidenceCap = 600;
    custom.batteryFloorPercent = 35;
    custom.batteryFloorEnabled = false;
    custom.stayAwakeLidClosedOnBattery = false;
    custom.displayOffLidClosed = false;
    custom.dimAsLidCloses = false;
    custom.stayAwakeForRemoteAccess = false;
    custom.agentRules = {{"codex", AgentRule::ignore},
                         {"claude", AgentRule::alwaysWorkingWhileOpen},
                         {"aider", AgentRule::automatic}};
    custom.userAgentNames = {"myagent", "Other"};
    const auto text = json::dump(custom.toJson());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("claude":"alwaysWorkingWhileOpen")"), std::string::npos);
    EXPECT_EQ(read(*text), custom);
    EXPECT_EQ(read(R"({"agentRules": {"codex": "ignore"}})").rule("codex"), AgentRule::ignore);
    EXPECT_EQ(custom.rule("unknown"), AgentRule::automatic);
}

} // namespace
} // namespace velkaro
