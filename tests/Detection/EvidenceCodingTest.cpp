/*
 * Checks the compact JSON form of evidence frames, agent records and state reports, and the
 * reading of dates from reported values. Two builders supply an agent with just the required
 * fields and a frame with the optional ones set; the tests encode them, compare the result with
 * JSON written by hand, and decode it again. The writer leaves out most fields that are at their
 * default and the reader fills them in, so both must agree on these defaults. An unknown name or a
 * wrong type makes decoding fail with an error.
 */
#include "Detection/EvidenceCoding.hpp"

#include "Detection/ReportedTime.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velkaro {
namespace {

using json::Json;
namespace coding = EvidenceCoding;

// Bad text is reported here and null handed on, so the caller fails at its own check and never
// dereferences an empty result.
Json parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(Json());
}

// The JSON object keeps its keys sorted, so the lists compared with this result are in
// alphabetical order, not in the order of writing.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Sets only the fields that are written for every agent, so a test can add just those it looks at.
AgentEvidence minimalAgent() {
    AgentEvidence e;
    e.agentID = "aider";
    e.displayName = "Aider";
    e.level = AgentDefinition::Level::activity;
    e.pid = 4242;
    // A quarter of a second is exact in a double and is left alone by rounding to the millisecond.
    e.startTime = 1'760'000'000.25;
    return e;
}

// The first agent has the optional fields set, the second only a few of them. No date here has
// more than three decimals, so the same frame must survive both ways of coding dates.
EvidenceFrame fullFrame() {
    AgentEvidence a = minimalAgent();
    a.kind = AgentDefinition::Kind::desktop;
    a.role = AgentRole::helperMaybeSession;
    a.reported = StateReport{ReportedState::waitingForUser,
                             1'760'000'100.125,
                             1'760'000'200.5,
                             StateReport::Source::codexRollout,
                             "running a tool",
                             true,
                             true};
    a.backgroundJobsWorking = 2;
    a.childCommands = 3;
    a.busyChildCommands = 1;
    a.subtreeCPUSeconds = 0.375;
    a.sampleInterval = 2.0;
    // The largest unsigned 64-bit number. A double cannot hold it exactly, so a detour through
    // floating point would change it.
    a.energyNanojoules = 18'446'744'073'709'551'615ULL;
    a.logicalWriteBytes = 0;
    a.fileActivityAt = 1'760'000'150.001;
    a.ownsSleepAssertion = true;
    a.hasLiveSession = true;
    a.hookState = ReportedState::idle;
    a.hookStateAt = 1'760'000'199.999;
    a.hookStateBySession = true;

    AgentEvidence b = minimalAgent();
    b.agentID = "user:myagent";
    b.level = AgentDefinition::Level::generic;
    b.role = AgentRole::engine;
    b.pid = -7;
    // No start of the state, no detail and both flags false: the expected text further down has no
    // keys for these.
    b.reported =
        StateReport{ReportedState::working, std::nullopt, 1'760'000'300, StateReport::Source::fileActivity,
                    std::nullopt,           false,        false};

    EvidenceFrame frame;
    frame.at = 1'760'000'300.123;
    frame.awake = 12345.678901;
    frame.agents = {a, b};
    frame.context = {true, 42, true, 3, true, true};
    return frame;
}

TEST(EvidenceCoding, MinimalCommandLineAgentWritesOnlyRequiredKeys) {
    const Json written = coding::encode(minimalAgent());
    // The full list of keys is compared, so a default that slips into the output fails the test.
    EXPECT_EQ(keysOf(written), (std::vector<std::string>{"id", "level", "name", "pid", "start"}));
    EXPECT_EQ(written["level"], "activity");
    EXPECT_TRUE(written["pid"].is_number_integer());
    EXPECT_EQ(coding::decodeEvidence(written), minimalAgent());
}

TEST(EvidenceCoding, DefaultContextWritesEmptyObject) {
    EvidenceFrame frame;
    frame.at = 1'760'000'000;
    const Json written = coding::encode(frame);
    EXPECT_EQ(written["ctx"], Json::object());
    // "ctx" and "v" are written even at their defaults, while "up" is left out because the awake
    // time is not set.
    EXPECT_EQ(keysOf(written), (std::vector<std::string>{"agents", "at", "ctx", "v"}));
    EXPECT_EQ(written["v"], 1);
    EXPECT_EQ(coding::decodeFrame(written), frame);
}

TEST(EvidenceCoding, FullFrameRoundTripsThroughText) {
    const EvidenceFrame frame = fullFrame();
    for (const auto& dates :
         {coding::DateCoding::secondsSince1970(), coding::DateCoding::millisecondSeconds()}) {
        // Going through text also tests how numbers are printed: a date or the 64-bit counter
        // written with too few digits would not compare equal afterwards.
        const auto text = json::dump(coding::encode(frame, dates));
        ASSERT_TRUE(text);
        const auto back = coding::decodeFrame(parsed(*text), dates);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, frame);
    }

    // Every key by its name; a present counter is written even when it is 0 ("wr").
    const Json golden = parsed(R"({
        "v": 1, "at": 1760000300.123, "up": 12345.678901,
        "agents": [
            {"id": "aider", "name": "Aider", "level": "activity", "kind": "desktop", "role": "maybeSession",
             "pid": 4242, "start": 1760000000.25,
             "rep": {"state": "waiting", "since": 1760000100.125, "seen": 1760000200.5, "source": "codexRollout",
                     "detail": "running a tool", "over": true, "err": true},
             "jobs": 2, "cmds": 3, "busy": 1, "cpu": 0.375, "dt": 2.0, "nj": 18446744073709551615, "wr": 0,
             "file": 1760000150.001, "pwr": true, "live": true, "hook": "idle", "hookAt": 1760000199.999,
             "hookSes": true},
            {"id": "user:myagent", "name": "Aider", "level": "generic", "role": "engine", "pid": -7,
             "start": 1760000000.25, "rep": {"state": "working", "seen": 1760000300.0, "source": "fileActivity"}}
        ],
        "ctx": {"bat": true, "pct": 42, "lid": true, "heat": 3, "remote": true, "chg": true}
    })");
    const Json written = coding::encode(frame);
    EXPECT_EQ(written, golden) << written.dump();
    // The comparison with the expected JSON would accept 2.0 for 2, so the integer type is checked
    // key by key.
    for (const char* key : {"jobs", "cmds", "busy", "pid", "nj", "wr"})
        EXPECT_TRUE(written["agents"][0][key].is_number_integer()) << key;
    EXPECT_TRUE(written["ctx"]["pct"].is_number_integer());
    EXPECT_TRUE(written["ctx"]["heat"].is_number_integer());
    // Decoding the text written by hand, not the encoder's output, catches a mistake that both
    // directions share.
    EXPECT_EQ(coding::decodeFrame(golden), frame);
}

TEST(EvidenceCoding, LabDatesAreRoundedToTheMillisecond) {
    EvidenceFrame frame;
    frame.at = 1'760'000'000.12349;
    frame.awake = 5.123456; // not a date: written as it is
    const Json written = coding::encode(frame, coding::DateCoding::millisecondSeconds());
    // Exact equality holds only if the rounded value is the double nearest to the decimal number,
    // with no error left over from scaling.
    EXPECT_EQ(written["at"].get<double>(), 1'760'000'000.123);
    EXPECT_EQ(written["up"].get<double>(), 5.123456);
    // 12.5 ms becomes .013, so a half goes up, while the 123.49 ms above went down to .123.
    // Cutting off the digits would give .012 here.
    frame.at = 1'760'000'000.0125;
    EXPECT_EQ(coding::encode(frame, coding::DateCoding::millisecondSeconds())["at"].get<double>(),
              1'760'000'000.013);
}

TEST(EvidenceCoding, MissingKeysTakeTheirDefaults) {
    // "at" is the one key a frame cannot do without.
    const auto frame = coding::decodeFrame(parsed(R"({"at": 1760000000})"));
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->version, 1);
    EXPECT_TRUE(frame->agents.empty());
    EXPECT_EQ(frame->context, FrameContext{});
    EXPECT_EQ(frame->awake, std::nullopt);

    // Null reads as absent; false flags read like absent keys.
    const auto agent = coding::decodeEvidence(parsed(
        R"({"id":"a","name":"A","level":"state","pid":1,"start":2,"kind":null,"rep":null,"cpu":null,"pwr":false,
            "extra":{"ignored":true}})"));
    ASSERT_TRUE(agent) << agent.error();
    EXPECT_EQ(agent->kind, AgentDefinition::Kind::cli);
    EXPECT_EQ(agent->reported, std::nullopt);
    EXPECT_FALSE(agent->ownsSleepAssertion);

    const auto report = coding::decodeReport(
        parsed(R"({"state":"idle","seen":5,"source":"claudeJob","over":false,"err":false})"));
    ASSERT_TRUE(report) << report.error();
    EXPECT_FALSE(report->turnEnded);
    EXPECT_FALSE(report->failed);
    // The two false flags that were read are not written back, which leaves "state", "seen" and
    // "source".
    EXPECT_EQ(coding::encode(*report).size(), 3u);
}

TEST(EvidenceCoding, UnknownNamesFailWithTheirMessage) {
    struct Case {
        const char* agent;
        const char* message;
    };
    // Several of these are the C++ names of values that are spelled differently in JSON:
    // "maybeSession", "waiting" and "claudeSession" are the accepted forms. Case matters too, so
    // "State" is unknown.
    const Case cases[] = {
        {R"({"id":"a","name":"A","level":"state","pid":1,"start":2,"role":"helperMaybeSession"})",
         "Unknown AgentRole helperMaybeSession"},
        {R"({"id":"a","name":"A","level":"State","pid":1,"start":2})", "Unknown Level State"},
        {R"({"id":"a","name":"A","level":"state","pid":1,"start":2,"kind":"gui"})", "Unknown Kind gui"},
        {R"({"id":"a","name":"A","level":"state","pid":1,"start":2,"hook":"waitingForUser"})",
         "Unknown ReportedState waitingForUser"},
        {R"({"id":"a","name":"A","level":"state","pid":1,"start":2,"rep":{"state":"working","seen":1,"source":"claudeSessionFile"}})",
         "Unknown Source claudeSessionFile"},
        {R"({"id":"a","name":"A","level":"state","pid":1,"start":2,"rep":{"state":"waitingForUser","seen":1,"source":"claudeSession"}})",
         "Unknown ReportedState waitingForUser"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent);
        const auto read = coding::decodeEvidence(parsed(c.agent));
        ASSERT_FALSE(read);
        // An error from the nested report comes out unchanged, with no path put in front of it.
        EXPECT_EQ(read.error(), c.message);
    }
    const auto waiting =
        coding::decodeReport(parsed(R"({"state":"waiting","seen":1,"source":"claudeSession"})"));
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->state, ReportedState::waitingForUser);
    EXPECT_EQ(waiting->source, StateReport::Source::claudeSessionFile);
}

TEST(EvidenceCoding, MissingRequiredKeysAndWrongTypesFailTheRecord) {
    // One bad field fails the entire frame, and no agent is skipped to save the others. The pid
    // 4294967296 is 2^32 and would wrap to 0 in 32 bits; an "nj" of -1 would become a huge counter
    // if it were cast to unsigned.
    const char* frames[] = {
        R"({"v":1,"agents":[]})",           // no "at"
        R"({"at":"2025-10-09T10:00:00Z"})", // a date must be a number here
        R"({"at":1,"v":1.5})",              // a fraction where an integer belongs
        R"({"at":1,"agents":{}})",          // not an array
        R"({"at":1,"agents":[null]})",      // an element that is no record
        R"({"at":1,"ctx":[]})",
        R"({"at":1,"ctx":{"bat":1}})", // a number for a flag
        R"({"at":1,"ctx":{"pct":"42"}})",
        R"({"at":1,"agents":[{"id":"a","name":"A","level":"state","pid":1}]})", // no "start"
        R"({"at":1,"agents":[{"id":"a","name":"A","level":"state","pid":4294967296,"start":1}]})",
        R"({"at":1,"agents":[{"id":"a","name":"A","level":"state","pid":1,"start":1,"nj":-1}]})",
        R"({"at":1,"agents":[{"id":"a","name":"A","level":"state","pid":1,"start":1,"live":"yes"}]})",
        R"({"at":1,"agents":[{"id":"a","name":"A","level":"state","pid":1,"start":1,"rep":{"state":"idle","source":"claudeJob"}}]})",
        R"({"at":1,"agents":[{"id":"a","name":"A","level":"state","pid":1,"start":1,"rep":{"state":"idle","seen":1,"source":"claudeJob","detail":7}}]})",
    };
    for (const char* text : frames) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(coding::decodeFrame(parsed(text)));
    }
}

TEST(ReportedTime, DatesFromTextAndNumbers) {
    const Date instant = 1'760'018'607; // 2025-10-09T14:03:27Z
    struct Case {
        Json value;
        std::optional<Date> date;
    };
    // Offsets are subtracted: 16:03:27+02:00 is 14:03:27Z, and 08:33:27.5-05:30 is 14:03:27.5Z.
    // Large numbers are milliseconds, so 1760018607250 gives 1760018607.25. 2024 is a leap year
    // and 2025 is not, so only one of the two 29ths of February is a date.
    const Case cases[] = {
        {"2025-10-09T14:03:27Z", instant},
        {"2025-10-09T14:03:27.125Z", instant + 0.125},
        {"2025-10-09T16:03:27+02:00", instant},
        {"2025-10-09T08:33:27.5-05:30", instant + 0.5},
        {"2024-02-29T00:00:00Z", 1'709'164'800},
        {"2025-10-09", std::nullopt},
        {"2025-10-09T14:03:27", std::nullopt}, // no zone
        {"2025-10-09T14:03Z", std::nullopt},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2025-10-09T14:03:27.Z", std::nullopt},
        {"2025-10-09T14:03:27Z ", std::nullopt},
        {"1760018607", std::nullopt}, // text is never a number
        {1'760'018'607, instant},
        {1'760'018'607'000LL, instant},
        {1'760'018'607'250.0, instant + 0.25},
        {99'999'999'999.0, 99'999'999'999.0}, // just under the millisecond threshold: seconds
        {0, std::nullopt},
        {-5, std::nullopt},
        {Json(), std::nullopt},
        {true, std::nullopt},
        {Json::array({1}), std::nullopt},
        {Json::object(), std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const auto& c : cases) {
        // JSON text has no NaN, so dump() writes null for it and the last case carries the same
        // trace as the null one.
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(ReportedTime::date(c.value), c.date);
    }
}

} // namespace
} // namespace velkaro
