/*
 * Scores recordings against marks, which state the true state of a target from a given time on,
 * and checks the figures and the printed report. A mark's period lasts until the next mark of the
 * same target or the last step; within it the score counts how long the replayed hold disagreed
 * with the truth and how soon the replay first showed it. A step lasts until the next one, so the
 * last adds no time. The final test scores a recorded fixture file in the same way.
 */
#include "Detection/Lab/LabScore.hpp"

#include "LabTimeline.hpp"
#include "Support/ScopedTimeZone.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using testing::addSamples;
using testing::evidence;
using testing::LabAgent;
using testing::labMark;
using testing::labStart;
using testing::ScopedTimeZone;
using State = ReportedState;
using Reaction = LabScore::Reaction;

const LabAgent claude;

// Claude works for the first `workUntil` seconds, then sits idle; samples every 10 s.
LabRecording workThenIdle(double workUntil, double end) {
    LabRecording recording;
    // The sample at workUntil still says working, so the finishing hold of 120 s counts from
    // there: with workUntil at 60 the hold lasts until 180 s, while the idle state begins at 70 s.
    addSamples(recording, 0, end, 10, [&](Date at) {
        return std::vector{evidence(claude, at <= labStart + workUntil ? State::working : State::idle, at)};
    });
    return recording;
}

TEST(LabScore, Report) {
    const ScopedTimeZone utc{"UTC"}; // clock times in UTC
    LabRecording recording = workThenIdle(60, 300);
    recording.header = LabHeader{};
    recording.header->label = "desk";
    recording.header->app = "Version 1.0.0";
    recording.header->os = "Debian GNU/Linux 12 (bookworm)";
    recording.header->model = "LENOVO 21CB";
    // Traced through the report: labStart is 08:53:20 in UTC, so the mark at 5 s prints as
    // 08:53:25. The idle mark at 60 s falls on a step that still works and is seen at 70 s, 10 s
    // late. The hold until 180 s is just the 120 s that this mark allows. No reading matches
    // gemini, so its 50 s from 250 s to the end count as released.
    recording.marks = {labMark(5, "claude", LabTruth::working), labMark(60, "claude", LabTruth::idle),
                       labMark(100, "*", LabTruth::idle), labMark(250, "gemini", LabTruth::working)};
    // The replay holds at 0 s because claude works, so this recorded release is the one difference
    // in the last line of the report. The next sample agrees, and samples without a recorded hold
    // are not counted as different.
    recording.samples[0].hold =
        LabHold{.on = false, .lid = false, .headline = "Computer can sleep: no agent is open"};
    recording.samples[1].hold = LabHold{.on = true, .lid = true, .headline = "Awake: Claude Code is working"};

    EXPECT_EQ(LabReplay::score(recording).report(),
              "Lab score: desk (Version 1.0.0, Debian GNU/Linux 12 (bookworm), LENOVO 21CB)\n"
              "31 samples over 300.0 s, 4 marks, computer held awake for 180.0 s\n"
              "  Claude Code [claude:100]: working 70.0 s, waiting 0.0 s, idle 230.0 s, held 180.0 s\n"
              "claude: wrongly held 0.0 s, wrongly released 0.0 s\n"
              "  08:53:25 working: seen after 0.0 s\n"
              "  08:54:20 idle: seen after 10.0 s\n"
              "*: wrongly held 0.0 s, wrongly released 0.0 s\n"
              "  08:55:00 idle: seen after 0.0 s\n"
              "gemini: wrongly held 0.0 s, wrongly released 50.0 s\n"
              "  08:57:30 working: never seen\n"
              "Total: wrongly held 0.0 s, wrongly released 50.0 s\n"
              "The replay differs from the live decision in 1 of 31 samples");
}

TEST(LabScore, ReportWithoutMarksOrHeader) {
    // One working sample at 0 s: no next step gives it a length, so every time is 0 although the
    // agent is working.
    LabRecording recording = workThenIdle(0, 0);
    EXPECT_EQ(LabReplay::score(recording).report(),
              "Lab score: recording without a header\n"
              "1 samples over 0.0 s, 0 marks, computer held awake for 0.0 s\n"
              "  Claude Code [claude:100]: working 0.0 s, waiting 0.0 s, idle 0.0 s, held 0.0 s\n"
              "No marks, so nothing to score.\n"
              "The replay differs from the live decision in 0 of 1 samples");

    const LabScore empty = LabReplay::score(LabRecording{});
    EXPECT_EQ(empty.samples, 0);
    EXPECT_EQ(empty.duration, 0);
    EXPECT_TRUE(empty.seen.empty());
}

TEST(LabScore, WronglyHeldAndReleased) {
    struct Case {
        std::string name;
        LabRecording recording;
        std::vector<LabMark> marks;
        double wronglyHeld;
        double wronglyReleased;
    };
    // A named target is judged by its own hold, not the computer's: claude holds throughout the
    // codex row, yet 100 s to 150 s count as wrongly released. A working mark at 0 s loses 400 -
    // 180 = 220 s once the hold has ended. The star allows 300 s, so a hold until 250 + 120 = 370
    // s is 70 s too long. With an idle mark at 0 s and a working one at 150 s, only 120 s to 150 s
    // are wrongly held.
    const Case cases[] = {
        // Works until 60 s, held until 180 s for having finished; an idle mark at 0 s allows
        // 120 s, so 60 s are wrong. A waiting mark allows 300 s.
        {"idle mark, state agent held 60 s beyond 120 s",
         workThenIdle(60, 400),
         {labMark(0, "claude", LabTruth::idle)},
         60,
         0},
        {"waiting mark, same hold", workThenIdle(60, 400), {labMark(0, "claude", LabTruth::waiting)}, 0, 0},
        {"star idle mark allows the larger release time",
         workThenIdle(250, 400),
         {labMark(0, "*", LabTruth::idle)},
         70,
         0},
        {"working mark on a working agent",
         workThenIdle(400, 400),
         {labMark(5, "claude", LabTruth::working)},
         0,
         0},
        {"working mark released after the hold ends",
         workThenIdle(60, 400),
         {labMark(0, "claude", LabTruth::working)},
         0,
         220},
        {"working mark for a target no reading matches",
         workThenIdle(400, 400),
         {labMark(100, "codex", LabTruth::working), labMark(150, "codex", LabTruth::idle)},
         0,
         50},
        {"the next mark ends the period",
         workThenIdle(60, 400),
         {labMark(0, "claude", LabTruth::idle), labMark(150, "claude", LabTruth::working)},
         30,
         220},
        {"two marks at one time: the first counts nothing",
         workThenIdle(60, 400),
         {labMark(0, "claude", LabTruth::working), labMark(0, "claude", LabTruth::idle)},
         60,
         0},
        {"a mark after the last step",
         workThenIdle(400, 400),
         {labMark(500, "claude", LabTruth::idle)},
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LabRecording recording = c.recording;
        recording.marks = c.marks;
        const LabScore score = LabReplay::score(recording);
        ASSERT_EQ(score.agents.size(), 1u);
        EXPECT_DOUBLE_EQ(score.agents[0].wronglyHeld, c.wronglyHeld);
        EXPECT_DOUBLE_EQ(score.agents[0].wronglyReleased, c.wronglyReleased);
    }
}

TEST(LabScore, Reactions) {
    // Claude works until 60 s and is gone from 200 s on.
    LabRecording leaves;
    addSamples(leaves, 0, 300, 10, [](Date at) {
        if (at >= labStart + 200) return std::vector<AgentEvidence>{};
        return std::vector{evidence(claude, at <= labStart + 60 ? State::working : State::idle, at)};
    });
    struct Case {
        std::string name;
        std::vector<LabMark> marks;
        std::vector<std::optional<double>> delays;
    };
    // A mark is compared with the step in force at its time, then with later steps up to the
    // target's next mark. For idle at 35 s, the step at 30 s still works and the first idle one is
    // at 70 s: 70 - 35 = 35 s. Gone at 30 s would need the step at 200 s, but the next mark at 150
    // s ends the wait, so the delay stays empty. Of two marks at 70 s, the first has no time left
    // and only the second is seen.
    const Case cases[] = {
        {"shown already at the step before: 0", {labMark(5, "claude", LabTruth::working)}, {0.0}},
        {"mark before every step: time to the first step", {labMark(-4, "claude", LabTruth::working)}, {4.0}},
        {"idle is seen at the first idle step", {labMark(35, "claude", LabTruth::idle)}, {35.0}},
        {"idle agrees with gone", {labMark(195, "claude", LabTruth::idle)}, {0.0}},
        {"gone is seen only at gone", {labMark(100, "claude", LabTruth::gone)}, {100.0}},
        {"not before the next mark: never",
         {labMark(30, "claude", LabTruth::gone), labMark(150, "claude", LabTruth::working)},
         {std::nullopt, std::nullopt}},
        {"a mark after the last step", {labMark(301, "claude", LabTruth::gone)}, {std::nullopt}},
        {"two marks at one time",
         {labMark(70, "claude", LabTruth::idle), labMark(70, "claude", LabTruth::idle)},
         {std::nullopt, 0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LabRecording recording = leaves;
        recording.marks = c.marks;
        const LabScore score = LabReplay::score(recording);
        ASSERT_EQ(score.agents.size(), 1u);
        std::vector<std::optional<double>> delays;
        for (const auto& reaction : score.agents[0].reactions)
            delays.push_back(reaction.delay);
        EXPECT_EQ(delays, c.delays);
    }
}

TEST(LabScore, TargetsAndSeenProcesses) {
    // Claude 100 works; from 100 s a new Claude process reuses pid 100.
    LabAgent reborn = claude;
    // A process is known by pid and start time together, so this copy counts as another process
    // although the pid is the same.
    reborn.startTime = labStart + 95;
    LabRecording recording;
    addSamples(recording, 0, 200, 10, [&](Date at) {
        return std::vector{evidence(at < labStart + 100 ? claude : reborn, State::working, at)};
    });
    // The targets claude:100 and claude are scored apart, in the order they first appear, so the
    // first and third mark share one entry.
    recording.marks = {labMark(10, "claude:100", LabTruth::working), labMark(20, "claude", LabTruth::working),
                       labMark(30, "claude:100", LabTruth::idle)};
    const LabScore score = LabReplay::score(recording);
    ASSERT_EQ(score.agents.size(), 2u);
    EXPECT_EQ(score.agents[0].agent, "claude:100");
    EXPECT_EQ(score.agents[0].reactions.size(), 2u);
    EXPECT_EQ(score.agents[1].agent, "claude");
    EXPECT_EQ(score.marks, 3);

    ASSERT_EQ(score.seen.size(), 2u);
    // The ten steps from 0 s to 90 s, each 10 s long, make 100 s; the last of them runs until the
    // new process appears at 100 s.
    EXPECT_EQ(score.seen[0], (LabScore::Seen{.agentID = "claude",
                                             .displayName = "Claude Code",
                                             .pid = 100,
                                             .working = 100,
                                             .waiting = 0,
                                             .idle = 0,
                                             .held = 100}));
    EXPECT_EQ(score.seen[1].pid, 100);
    EXPECT_EQ(score.seen[1].working, 100); // the last step adds nothing
    EXPECT_EQ(score.heldSeconds, 200);
    EXPECT_EQ(score.duration, 200);
}

TEST(LabScore, LiveMismatches) {
    LabRecording recording = workThenIdle(0, 300); // held while finishing, until 120 s
    // The recorded holds are built to match the replay: the work at 0 s holds through the step at
    // 110 s, and the step at 120 s is free.
    for (auto& sample : recording.samples)
        sample.hold = LabHold{.on = sample.frame.at < labStart + 120, .lid = false, .headline = ""};
    EXPECT_EQ(LabReplay::score(recording).liveMismatches, 0);
    // Samples 20 and 22 lie at 200 s and 220 s, where the replay has let go, so each of these two
    // changes makes one difference.
    recording.samples[20].hold->on = true;
    recording.samples[21].hold.reset(); // no recorded hold: never a difference
    recording.samples[22].hold->on = true;
    EXPECT_EQ(LabReplay::score(recording).liveMismatches, 2);
}

// A recording made on a Linux machine with the record command: a process started as
// "claude" whose hook events say working (with a busy command), waiting, working and idle,
// ended after three minutes, with marks made from a second shell.
TEST(LabScore, RecordingMadeOnThisMachine) {
    const ScopedTimeZone utc{"UTC"}; // clock times in UTC
    const auto text = testing::readFile(std::string(VELKARO_FIXTURES) + "/2026-12-14T10-24-58Z-desk.jsonl");
    const auto recording = LabFormat::recording(text);
    ASSERT_TRUE(recording.has_value()) << recording.error().description();
    ASSERT_TRUE(recording->header.has_value());
    EXPECT_EQ(recording->header->settings, DetectionSettings{});
    EXPECT_EQ(recording->samples.size(), 93u);
    EXPECT_EQ(recording->marks.size(), 6u);

    const LabScore score = LabReplay::score(*recording);
    EXPECT_EQ(score, LabReplay::score(*recording));
    // The state times add up to 174.5 s of the 189.6 s, because a process counts only while it has
    // a reading. Each target has its own block, so the star mark of 10:26:01 comes after claude's
    // mark of 10:28:02.
    EXPECT_EQ(score.report(),
              "Lab score: desk (Version 1.0.0, Debian GNU/Linux 12 (bookworm), unknown)\n"
              "93 samples over 189.6 s, 6 marks, computer held awake for 172.5 s\n"
              "  Claude Code [claude:8]: working 101.5 s, waiting 10.7 s, idle 62.3 s, held 172.5 s\n"
              "claude: wrongly held 27.3 s, wrongly released 3.0 s\n"
              "  10:25:02 working: seen after 3.0 s\n"
              "  10:25:19 waiting: seen after 0.0 s\n"
              "  10:25:27 working: seen after 0.8 s\n"
              "  10:25:31 idle: seen after 3.5 s\n"
              "  10:28:02 gone: seen after 0.0 s\n"
              "*: wrongly held 0.0 s, wrongly released 0.0 s\n"
              "  10:26:01 idle: seen after 0.0 s\n"
              "Total: wrongly held 27.3 s, wrongly released 3.0 s\n"
              "The replay differs from the live decision in 0 of 93 samples");

    // Other rules give other figures: a short hold after finishing releases the computer sooner.
    DetectionSettings quick;
    quick.releaseAfterState = 30;
    quick.releaseAfterActivity = 30;
    // Settings passed in win over those in the header. The recorded holds agree with the defaults
    // in every sample, so a replay that lets go after 30 s must differ from them wherever it
    // releases earlier.
    const LabScore strict = LabReplay::score(*recording, quick);
    EXPECT_LT(strict.heldSeconds, score.heldSeconds);
    EXPECT_GT(strict.liveMismatches, 0);
}

} // namespace
} // namespace velkaro
