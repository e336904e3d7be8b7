/*
 * Fixes the exact text of a lab recording, in which each line is one JSON object holding a header,
 * a sample or a mark, and checks that the text reads back. The writing tests compare whole lines
 * byte for byte, so a change to key order, number format or rounding shows up at once. Samples are
 * built from an evidence frame and a hold decision, and folder paths are cut from names on the
 * way. The parsing tests feed written or handmade lines to the reader and check which damage it
 * forgives, which line number it reports and how it orders what it found. Small builders at the
 * top fill in the fields that a test does not care about.
 */
#include "Detection/Lab/LabFormat.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

// A whole number of seconds, so each fraction added to it in a test is the only thing that
// rounding can change.
constexpr Date t0 = 1'715'000'000;

// The start time carries four decimals on purpose: 0.1234 must come out as .123 in the written
// line.
LabHeader header(std::string label = "desk") {
    LabHeader h;
    h.label = std::move(label);
    h.startedAt = t0 + 0.1234;
    h.app = "Version 1.0.0";
    h.os = "Debian GNU/Linux 12 (bookworm)";
    h.model = "LENOVO 21CB";
    return h;
}

// Builds what the detector would say about one agent. The start time and confidence are fixed,
// since no expected text here depends on them.
AgentReading reading(std::string id, std::string name, std::int32_t pid, ReportedState state,
                     VerdictReason why) {
    AgentReading r;
    r.agentID = std::move(id);
    r.displayName = std::move(name);
    r.identity = {pid, t0 - 1000};
    r.verdict = {state, AgentVerdict::Confidence::inferredStrong, why};
    return r;
}

EvidenceFrame frameAt(Date at) {
    EvidenceFrame frame;
    frame.at = at;
    return frame;
}

// A failed write is reported but does not stop the test, because a fatal assertion cannot be used
// in a function that returns a value. The caller then compares against an empty string and fails
// there too.
std::string lineText(const LabLine& line) {
    auto text = LabFormat::line(line);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
}

TEST(LabFormat, HeaderLineBytes) {
    LabLine line;
    line.header = header();
    // Keys stand in alphabetical order at every level, whole doubles keep a ".0", and the line
    // ends with its own line feed. The second piece uses the delimiter j because the text
    // "(bookworm)" is followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(
        lineText(line),
        R"({"header":{"app":"Version 1.0.0","catalog":5,"frameVersion":1,"label":"desk",)"
        R"j("mode":"agentWorking","model":"LENOVO 21CB","os":"Debian GNU/Linux 12 (bookworm)",)j"
        R"("settings":{"agentRules":{},"batteryFloorEnabled":true,"batteryFloorPercent":20,)"
        R"("dimAsLidCloses":true,"displayOffLidClosed":true,"releaseAfterActivity":300.0,)"
        R"("releaseAfterState":120.0,"stayAwakeForRemoteAccess":true,"stayAwakeLidClosedOnBattery":true,)"
        R"("userAgentNames":[],"waitingHold":300.0,"weakEvidenceCap":1800.0},"startedAt":1715000000.123}})"
        "\n");

    // The budget is left out of the line while unset, as the first comparison shows, and sorts
    // after startedAt once it has a value.
    line.header->wronglyHeldBudget = 90;
    EXPECT_NE(lineText(line).find(R"("startedAt":1715000000.123,"wronglyHeldBudget":90.0}})"),
              std::string::npos);
}

TEST(LabFormat, SampleLineBytes) {
    EvidenceFrame frame;
    // Becomes 1715000000.123 in the line, whereas the report's observedAt of 0.9996 rounds up into
    // the next second and is written as 1715000001.0.
    frame.at = t0 + 0.1234;
    frame.awake = 5000.5;
    frame.context.onBattery = true;
    frame.context.batteryPercent = 80;
    AgentEvidence tool;
    // The id, the display name and the detail below all hold full paths, so the expected line
    // shows each of them cut to its last part: user:mytool, mytool and notes.md.
    tool.agentID = "user:/opt/tools/bin/mytool";
    tool.displayName = "/opt/tools/bin/mytool";
    tool.level = AgentDefinition::Level::generic;
    tool.pid = 4242;
    tool.startTime = t0 - 1000 + 0.25;
    tool.childCommands = 2;
    tool.reported = StateReport{.state = ReportedState::working,
                                .since = std::nullopt,
                                .observedAt = t0 + 0.9996,
                                .source = StateReport::Source::fileActivity,
                                .detail = "/home/u/project/notes.md"};
    frame.agents = {tool};

    HoldDecision decision;
    decision.hold = true;
    decision.lidClosedFlag = true;
    // The path sits inside a finished sentence here, so the headline needs its own removal of
    // folders, apart from that of the agent's name.
    decision.headline = HoldHeadline::working(HoldSubject::one("/opt/tools/bin/mytool"));
    // Codex is in the decision but not in the frame, and still gets a verdict in the line:
    // verdicts follow the decision's list. Having no hold cause, its verdict carries no "hold"
    // key.
    decision.perAgent = {
        AgentHold{reading(tool.agentID, tool.displayName, 4242, ReportedState::working,
                          VerdictReason::runningCommand(2)),
                  HoldCause::working},
        AgentHold{reading("codex", "Codex", 77, ReportedState::idle, VerdictReason::noActivity(3)),
                  std::nullopt},
    };

    // The cost goes in as seconds and comes out as milliseconds with two decimals: 0.0123456 s is
    // 12.3456 ms, written as 12.35.
    EXPECT_EQ(
        lineText(LabFormat::sample(frame, decision, 0.0123456)),
        R"({"frame":{"agents":[{"cmds":2,"id":"user:mytool","level":"generic","name":"mytool","pid":4242,)"
        R"("rep":{"detail":"notes.md","seen":1715000001.0,"source":"fileActivity","state":"working"},)"
        R"("start":1714999000.25}],"at":1715000000.123,"ctx":{"bat":true,"pct":80},"up":5000.5,"v":1},)"
        R"("hold":{"headline":"Awake: mytool is working","lid":true,"on":true},"ms":12.35,)"
        R"("verdicts":[{"hold":"working","id":"user:mytool","pid":4242,"state":"working",)"
        R"("why":"runningCommand:2"},{"id":"codex","pid":77,"state":"idle","why":"noActivity:3"}]})"
        "\n");

    // No agents: the verdicts are there, empty; no cost: no "ms".
    EXPECT_EQ(lineText(LabFormat::sample(frameAt(t0), HoldDecision{}, std::nullopt)),
              R"({"frame":{"agents":[],"at":1715000000.0,"ctx":{},"v":1},)"
              R"("hold":{"headline":"Computer can sleep: no agent is open","lid":false,"on":false},"verdicts":[]})"
              "\n");
}

TEST(LabFormat, MarkLineBytes) {
    LabLine line;
    // The note keeps its slash, both unescaped and uncut: path removal does not reach notes, or
    // "asks/ok" would shrink to "ok".
    line.mark =
        LabMark{.at = t0 + 60.5, .agent = "claude:123", .truth = LabTruth::waiting, .note = "asks/ok"};
    EXPECT_EQ(lineText(line),
              R"({"mark":{"agent":"claude:123","at":1715000060.5,"note":"asks/ok","truth":"waiting"}})"
              "\n");
    line.mark->note.reset();
    line.mark->truth = LabTruth::gone;
    EXPECT_EQ(lineText(line), R"({"mark":{"agent":"claude:123","at":1715000060.5,"truth":"gone"}})"
                              "\n");
}

// JSON has no way to write infinity or NaN, so the whole line is refused instead of being written
// with a gap.
TEST(LabFormat, NonFiniteNumbersAreNotWritten) {
    LabLine line;
    line.ms = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(LabFormat::line(line).has_value());
    // Cleared so that the NaN date in the frame is the only reason left for the second refusal.
    line.ms.reset();
    line.frame = frameAt(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(LabFormat::line(line).has_value());
}

TEST(LabFormat, CostsAndDatesRounding) {
    struct Case {
        double cost;
        double ms;
    };
    // Halves round up at the second decimal of a millisecond: 0.000005 s is 0.005 ms and becomes
    // 0.01, while 0.000004 s is 0.004 ms and becomes 0.
    for (const Case& c : {Case{0.0123456, 12.35}, Case{0.000005, 0.01}, Case{0.000004, 0}, Case{1.5, 1500}}) {
        SCOPED_TRACE(c.cost);
        EXPECT_EQ(LabFormat::sample(EvidenceFrame{}, HoldDecision{}, c.cost).ms, c.ms);
    }

    // Dates are rounded to the millisecond, halves away from zero; the process start time
    // is an identity, not a date, and is kept whole.
    LabLine line;
    line.frame = frameAt(t0 + 0.9996);
    AgentEvidence evidence;
    evidence.agentID = "a";
    evidence.displayName = "A";
    // Eight decimals, far finer than a millisecond. The value must survive writing and reading
    // unchanged, since a rounded start time would no longer equal the one the process was
    // identified by.
    evidence.startTime = t0 + 0.12345678;
    line.frame->agents = {evidence};
    const auto back = LabFormat::recording(lineText(line));
    ASSERT_TRUE(back.has_value());
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(back->samples.size(), 1u);
    EXPECT_EQ(back->samples[0].frame.at, t0 + 1);
    EXPECT_EQ(back->samples[0].frame.agents.at(0).startTime, t0 + 0.12345678);
}

TEST(LabFormat, PathRemoval) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Everything up to the last slash goes, except a leading "user:", which is kept. A text that
    // ends in a slash therefore leaves nothing, or just the prefix, and a text without a slash is
    // returned as it is.
    const Case cases[] = {
        {"user:/usr/local/bin/mytool", "user:mytool"},
        {"/Applications/Tool.app/Contents/MacOS/tool", "tool"},
        {"claude", "claude"},
        {"user:tool", "user:tool"},
        {"/opt/tools/", ""},
        {"user:/opt/tools/", "user:"},
        {"a/b", "b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LabFormat::withoutPath(c.text), c.expected);
    }
}

TEST(LabFormat, ScrubbedHeaderAndHeadline) {
    LabHeader h = header("/home/u/runs/desk");
    h.settings.userAgentNames = {"/opt/a/tool", "plain"};
    // Both keys shrink to "user:tool", so two rules compete for one entry. "/x/" sorts before
    // "/y/", which makes ignore the survivor.
    h.settings.agentRules = {{"user:/x/tool", AgentRule::ignore},
                             {"user:/y/tool", AgentRule::alwaysWorkingWhileOpen}};
    const LabHeader clean = LabFormat::scrubbed(h);
    EXPECT_EQ(clean.label, "desk");
    EXPECT_EQ(clean.settings.userAgentNames, (std::vector<std::string>{"tool", "plain"}));
    // The first key in map order keeps its rule.
    EXPECT_EQ(clean.settings.agentRules,
              (std::map<std::string, AgentRule>{{"user:tool", AgentRule::ignore}}));
    EXPECT_EQ(clean.os, h.os); // only the named fields change

    // Two agents with path names: each name in the headline loses its folders.
    HoldDecision decision;
    decision.headline = HoldHeadline::idle(HoldSubject::one("/a/b/x"));
    decision.perAgent = {
        AgentHold{reading("user:/a/b/x", "/a/b/x", 1, ReportedState::idle, VerdictReason::atPrompt())},
        AgentHold{reading("claude", "Claude Code", 2, ReportedState::idle, VerdictReason::atPrompt())},
    };
    // The frame is empty, so the name to shorten can be found only in the decision.
    EXPECT_EQ(LabFormat::sample(EvidenceFrame{}, decision, std::nullopt).hold->headline,
              "Computer can sleep: x is idle");
}

// The hold words in a recording are shorter than the cause names in the code: finishedRecently is
// written as "finished" and waitingForUser as "waiting". No cause gives no word at all.
TEST(LabFormat, VerdictHoldWords) {
    HoldDecision decision;
    const auto r = reading("claude", "Claude Code", 5, ReportedState::idle, VerdictReason::atPrompt());
    decision.perAgent = {AgentHold{r, HoldCause::finishedRecently}, AgentHold{r, HoldCause::waitingForUser},
                         AgentHold{r, HoldCause::open}, AgentHold{r, std::nullopt}};
    // Held by value on purpose: the sample is a temporary, and a reference into it would dangle
    // after this statement.
    const auto verdicts = *LabFormat::sample(EvidenceFrame{}, decision, std::nullopt).verdicts;
    ASSERT_EQ(verdicts.size(), 4u);
    EXPECT_EQ(verdicts[0].hold, "finished");
    EXPECT_EQ(verdicts[1].hold, "waiting");
    EXPECT_EQ(verdicts[2].hold, "open");
    EXPECT_EQ(verdicts[3].hold, std::nullopt);
    EXPECT_EQ(verdicts[3].why, "atPrompt");
}

// --- parsing -------------------------------------------------------------------------

std::string sampleLine(double at) {
    // std::to_string writes six decimals, for example 1715000000.000000, which the reader must
    // accept as well as the shorter form the writer uses. No line feed is added, so callers join
    // lines themselves.
    return R"({"frame":{"agents":[],"at":)" + std::to_string(at) + R"(,"ctx":{},"v":1},"verdicts":[]})";
}

// The truth is plain text, not the enum, so that a test can pass a word the reader must refuse.
// Nothing is escaped, so neither argument may hold a quote or a backslash.
std::string markLine(double at, std::string agent, std::string truth = "idle") {
    return R"({"mark":{"agent":")" + agent + R"(","at":)" + std::to_string(at) + R"(,"truth":")" + truth +
           R"("}})";
}

TEST(LabFormat, ParsesAWholeRecording) {
    LabLine headerLine;
    headerLine.header = header();
    LabLine markLine;
    markLine.mark = LabMark{.at = t0 + 3, .agent = "*", .truth = LabTruth::idle, .note = std::nullopt};
    HoldDecision decision;
    decision.perAgent = {
        AgentHold{reading("claude", "Claude Code", 5, ReportedState::working, VerdictReason::reportsBusy()),
                  HoldCause::working}};
    const LabLine sample = LabFormat::sample(frameAt(t0 + 2), decision, 0.002);
    // No separators are needed between the parts, as each written line already ends with a line
    // feed.
    const std::string text = lineText(headerLine) + lineText(sample) + lineText(markLine);

    const auto parsed = LabFormat::recording(text);
    ASSERT_TRUE(parsed.has_value());
    LabHeader expected = *headerLine.header;
    expected.startedAt = t0 + 0.123; // read back as written, to the millisecond
    EXPECT_EQ(parsed->header, expected);
    ASSERT_EQ(parsed->samples.size(), 1u);
    // The 0.002 s cost reads back as 2.0 ms: the recording keeps milliseconds and the reader does
    // not turn them into seconds again.
    EXPECT_EQ(
        parsed->samples[0],
        (LabSample{.frame = *sample.frame, .verdicts = *sample.verdicts, .hold = sample.hold, .ms = 2.0}));
    EXPECT_EQ(parsed->marks, std::vector<LabMark>{*markLine.mark});
}

TEST(LabFormat, TornAndBadLines) {
    const std::string good = sampleLine(t0);
    // Half a line is what a recording holds when its writer stops in the middle of a write.
    const std::string torn = good.substr(0, good.size() / 2);
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::int64_t> failingLine; // none: parses
        std::size_t samples = 0;
    };
    const Case cases[] = {
        {"empty text", "", std::nullopt, 0},
        {"blank lines only", "\n\n\n", std::nullopt, 0},
        {"only line unreadable", "not json\n", std::nullopt, 0},
        {"torn last line", good + "\n" + good + "\n" + torn, std::nullopt, 2},
        {"torn last line with its line feed", good + "\n" + torn + "\n", std::nullopt, 1},
        {"bad first line", "{\n" + good + "\n", 1, 0},
        {"bad middle line", good + "\n[1,2]\n" + good + "\n", 2, 0},
        {"blank lines are not counted", "\n\n" + good + "\n\n" + "{\"mark\":{}}\n" + good, 2, 0},
        {"not an object", "5\n" + good, 1, 0},
        {"unknown truth", markLine(t0, "*", "Idle") + "\n" + good, 1, 0},
        {"unknown state in a verdict",
         R"({"frame":{"at":1},"verdicts":[{"id":"a","pid":1,"state":"busy","why":"x"}]})"
         "\n" +
             good,
         1, 0},
        {"wrong type in the frame",
         R"({"frame":{"at":"noon"}})"
         "\n" +
             good,
         1, 0},
        {"pid beyond 32 bits",
         R"({"verdicts":[{"id":"a","pid":4294967296,"state":"idle","why":"x"}]})"
         "\n" +
             good,
         1, 0},
        {"header without its settings",
         R"({"header":{"label":"x","startedAt":1,"app":"a","os":"o","model":"m","catalog":5,"frameVersion":1,"mode":"agentWorking"}})"
         "\n" +
             good,
         1, 0},
        {"null and unknown keys are absent",
         R"({"frame":null,"mark":null,"extra":{"x":1}})"
         "\n" +
             good,
         std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = LabFormat::recording(c.text);
        if (c.failingLine) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error(), LabError::unreadableLine(*c.failingLine));
        } else {
            // Fatal, with the reader's own message, because the next line looks inside the result.
            ASSERT_TRUE(parsed.has_value()) << parsed.error().description();
            EXPECT_EQ(parsed->samples.size(), c.samples);
        }
    }
    EXPECT_EQ(LabError::unreadableLine(7).description(), "Line 7 of the recording cannot be read.");
}

TEST(LabFormat, FirstHeaderWinsAndMarksSortByTime) {
    LabLine first;
    first.header = header("first");
    LabLine second;
    second.header = header("second");
    // The handmade sample and mark lines need a line feed added, while lineText brings its own.
    // The marks are out of order in time on purpose: a at 10 s, b and c at 5 s, d at 1 s.
    const std::string text = lineText(first) + sampleLine(t0 + 1) + "\n" + markLine(t0 + 10, "a") + "\n" +
                             lineText(second) + markLine(t0 + 5, "b") + "\n" + sampleLine(t0 + 2) + "\n" +
                             markLine(t0 + 5, "c") + "\n" + markLine(t0 + 1, "d") + "\n";
    const auto parsed = LabFormat::recording(text);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(parsed->header.has_value());
    // A later header is passed over without making the recording unreadable.
    EXPECT_EQ(parsed->header->label, "first");
    std::string order;
    for (const auto& mark : parsed->marks)
        order += mark.agent;
    EXPECT_EQ(order, "dbca"); // by time; b and c share one and keep their file order
    ASSERT_EQ(parsed->samples.size(), 2u);
    EXPECT_EQ(parsed->samples[0].frame.at, t0 + 1); // samples keep file order
    // The handmade line has an empty verdict list and neither a hold nor a cost. The last two must
    // read back as absent, not as false or zero.
    EXPECT_TRUE(parsed->samples[0].verdicts.empty());
    EXPECT_FALSE(parsed->samples[0].hold.has_value());
    EXPECT_FALSE(parsed->samples[0].ms.has_value());
}

TEST(LabFormat, TruthNames) {
    // Runs over the full list of truths, so a value added there is covered without a change here.
    for (const LabTruth truth : allLabTruths)
        EXPECT_EQ(labTruth(codedName(truth)), truth);
    // Names match by exact case, and the longer state name waitingForUser is not taken for the
    // truth "waiting".
    EXPECT_EQ(labTruth("Working"), std::nullopt);
    EXPECT_EQ(labTruth("waitingForUser"), std::nullopt);
}

} // namespace
} // namespace velkaro
