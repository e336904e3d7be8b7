// The readers over a home folder laid out as the agents leave it, and over files that are
// broken, oversized or replaced while they are read.
#include "Detection/FileCache.hpp"
#include "Detection/Readers/ClaudeSessionStateReader.hpp"
#include "Detection/Readers/ClaudeTranscriptReader.hpp"
#include "Detection/Readers/CodexRolloutReader.hpp"
#include "Detection/Readers/CodexRolloutTracker.hpp"
#include "Detection/Readers/CursorTranscriptReader.hpp"
#include "Detection/Readers/FileActivityReader.hpp"
#include "Detection/Readers/ReaderTestSupport.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace velkaro {
namespace {

using testing::codexTurn;

using testing::setModificationTime;
using Marker = CodexTurnState::Marker;

using testing::FixtureHomeTest;
using testing::fixtureNow;
using testing::Replacer;
constexpr Date now = fixtureNow;
// Two hours before now, and the base for times written as offsets: march7At1000 + 300.5 is
// 10:05:00.5.
constexpr Date march7At1000 = 1'741'341'600; // 2025-03-07T10:00:00Z

TEST_F(FixtureHomeTest, ClaudeSessionsAndJobs) {
    const auto sessions = ClaudeSessionStateReader::forHome(home);
    const auto jobs = ClaudeJobStateReader::forHome(home);
    // A session file of 1 MiB and one byte, valid JSON but too large to read.
    {
        std::string oversized = R"({"pid":4717,"status":"busy","pad":")";
        // The padding fills what the opening text (35 bytes) and the closing quote and brace leave
        // over: 1,048,577 - 35 - 2 = 1,048,540 letters. Because it is computed from the size so
        // far, a change to the opening text keeps the total.
        oversized += std::string(1'048'577 - oversized.size() - 2, 'x') + "\"}";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file, so the size check below sees all of it.
        std::ofstream(sessions.path(4717), std::ios::binary) << oversized;
        ASSERT_EQ(std::filesystem::file_size(sessions.path(4717)), 1'048'577u);
    }

    const auto busy = sessions.state(4711, now);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->report(now), testing::stateReport(ReportedState::working, march7At1000, now,
                                                      StateReport::Source::claudeSessionFile, "in a turn"));
    EXPECT_EQ(busy->name, "Fix the login bug");
    EXPECT_EQ(busy->kind, ClaudeSessionState::Kind::interactive());
    ASSERT_EQ(busy->jobID, "job-a");
    // The job id read from the session file is the key into the job reader. The assertion above is
    // what makes this dereference valid.
    const auto blocked = jobs.state(*busy->jobID, now);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->tasksInFlight, 2);
    EXPECT_TRUE(blocked->isWorking());

    const auto shell = sessions.state(4712, now);
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->report(now),
              testing::stateReport(ReportedState::working, march7At1000, now,
                                   StateReport::Source::claudeSessionFile, "background work running",
                                   /*turnEnded=*/true));
    EXPECT_EQ(shell->kind, ClaudeSessionState::Kind::background());
    EXPECT_FALSE(jobs.state(*shell->jobID, now)->isWorking());

    const auto spare = sessions.state(4715, now);
    ASSERT_TRUE(spare);
    EXPECT_EQ(spare->kind, ClaudeSessionState::Kind::spare());
    EXPECT_EQ(spare->state, ReportedState::idle);

    // A job id with "/" is refused before anything is looked up.
    const auto waiting = sessions.state(4716, now);
    ASSERT_TRUE(waiting);
    // 0.25 is exact in binary, so a start time with a fraction of a second can be compared by
    // plain equality.
    EXPECT_EQ(waiting->report(now).since, march7At1000 + 0.25);
    EXPECT_EQ(waiting->jobID, "../jobs/job-a");
    // job-a was found by its plain id above, so the empty result here comes from the form of the
    // id and not from a missing job.
    EXPECT_EQ(jobs.path(*waiting->jobID), std::nullopt);
    EXPECT_EQ(jobs.state(*waiting->jobID, now), std::nullopt);

    // Four different failures give the same empty result, so a caller cannot tell them apart. Pid
    // 4717 is the file written above: it exists and is valid JSON, which leaves its size as the
    // reason.
    for (const std::int32_t pid :
         {4713 /* another pid */, 4714 /* truncated */, 4717 /* oversized */, 4799 /* missing */}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(sessions.state(pid, now), std::nullopt);
    }
}

TEST_F(FixtureHomeTest, ClaudeTranscripts) {
    using TailParse = ClaudeTranscriptReader::TailParse;
    const auto project = at(".claude/projects/-home-me-app");
    EXPECT_EQ(ClaudeTranscriptReader::parseTail(project / "5f2b8c1e-3a4d-4e6f-9b0a-1c2d3e4f5a6b.jsonl"),
              (TailParse{"assistant", true}));
    // Interrupted, then a half-written line.
    EXPECT_EQ(ClaudeTranscriptReader::parseTail(project / "6a3c9d2f-4b5e-4f70-8c1b-2d3e4f5a6b7c.jsonl"),
              (TailParse{"user", false}));
}

TEST_F(FixtureHomeTest, CodexRollouts) {
    const auto folder = at(".codex/sessions");
    const auto inTurn =
        folder / "2025/03/07/rollout-2025-03-07T10-00-00-0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl";
    const auto completed =
        folder / "2025/03/07/rollout-2025-03-07T09-00-00-0195a1b2-0000-7e5f-8a9b-0c1d2e3f4a5b.jsonl";
    const auto aborted =
        folder / "2025/03/06/rollout-2025-03-06T18-00-00-0195a1b2-1111-7e5f-8a9b-0c1d2e3f4a5b.jsonl";
    // The times run from newest to oldest, the order expected of the list below. 70,000 s before
    // now is 16:33:20 on March 6, so the third file belongs to the previous day by its time as
    // well as by its folder.
    setModificationTime(inTurn, now - 100);
    setModificationTime(completed, now - 3000);
    setModificationTime(aborted, now - 70'000);

    const auto files = CodexRolloutReader::forHome(home).filesOfLastDays(2, now);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].url, inTurn);
    // The session id is the part of the file name after the timestamp.
    EXPECT_EQ(files[0].sessionID, "0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
    EXPECT_EQ(files[1].url, completed);
    EXPECT_EQ(files[2].url, aborted);
    EXPECT_EQ(CodexRolloutReader::sessionCwd(inTurn), "/home/me/app");
    EXPECT_EQ(CodexRolloutReader::sessionCwd(completed), "/home/me/web");

    CodexRolloutTracker tracker{8'388'608};
    // The turn carries its own folder, /home/me/app/docs, while sessionCwd gave /home/me/app for
    // the same file, so one cannot stand in for the other.
    EXPECT_EQ(tracker.read(inTurn.string())->turn,
              codexTurn(Marker::started, true, march7At1000 + 300.5, "2", "/home/me/app/docs"));
    // 1'741'338'030 is 09:00:30 on March 7, and the aborted turn's 1'741'284'120 is 18:02:00 on
    // March 6. Arguments left out of codexTurn stand for absent values.
    EXPECT_EQ(tracker.read(completed.string())->turn,
              codexTurn(Marker::completed, false, 1'741'338'030, "1"));
    EXPECT_EQ(tracker.read(aborted.string())->turn, codexTurn(Marker::aborted, false, 1'741'284'120));
    // Closes the first sample, so the read after the append belongs to the next one.
    tracker.endSample();

    // The session goes on: the turn completes, appended and read forward.
    std::ofstream(inTurn, std::ios::app)
        << R"({"timestamp":"2025-03-07T10:06:00.000Z","type":"event_msg","payload":{"type":"task_complete","turn_id":"2","last_agent_message":"Listed."}})"
        << '\n';
    const auto reading = tracker.read(inTurn.string());
    EXPECT_TRUE(reading->resolved);
    EXPECT_EQ(reading->turn.lastMarker, Marker::completed);
    EXPECT_EQ(reading->turn.markerAt, march7At1000 + 360);
}

TEST_F(FixtureHomeTest, OpencodeDatabaseActivity) {
    const auto target = FileActivityReader::opencode(home);
    const auto first = FileActivityReader::snapshot(target);
    ASSERT_EQ(first.size(), 2u);
    // Without an earlier snapshot there is nothing to compare with, so no path counts as changed
    // although two files were found.
    EXPECT_TRUE(FileActivityReader::activity(std::nullopt, first).changedPaths.empty());

    std::ofstream(at(".local/share/opencode/opencode.db-wal"), std::ios::app) << std::string(64, 'w');
    const auto activity = FileActivityReader::activity(first, FileActivityReader::snapshot(target));
    // Only the file that grew is listed, and the delta is the 64 bytes appended to it.
    EXPECT_EQ(activity.changedPaths,
              std::vector<std::string>{at(".local/share/opencode/opencode.db-wal").string()});
    EXPECT_EQ(activity.sizeDelta, 64);
}

// Which version a read meets is a matter of chance, so the checks state what holds for every
// version that parses and let an empty reading pass. Each Replacer has its own block: its
// destructor joins the writing thread before the next part starts and before the fixture's folder
// goes away.
TEST_F(FixtureHomeTest, FilesReplacedWhileBeingReadGiveAWholeReadingOrNone) {
    constexpr int reads = 300;
    {
        const auto sessions = ClaudeSessionStateReader::forHome(home);
        const std::string good = R"({"pid":4711,"status":"busy"})";
        std::string large = R"({"pid":4711,"status":"idle","pad":")" + std::string(200'000, 'x') + "\"}";
        // Only the first and third versions are complete JSON. They differ in status and size but
        // share the pid, so the pid is what can be checked.
        Replacer replacer(sessions.path(4711), {good, R"({"pid":4711,"sta)", large, ""});
        FileCache<ClaudeSessionState> cache;
        for (int i = 0; i < reads; ++i) {
            const auto found =
                cache.value(sessions.path(4711).string(), [&] { return sessions.state(4711, now); });
            // Emptiness has two levels, the cache's answer and the value inside it, and both count
            // as no reading.
            if (found && found->value) {
                EXPECT_EQ(found->value->pid, 4711);
            }
            cache.endSample();
        }
    }
    {
        const auto file = at(".claude/projects/-home-me-app/5f2b8c1e-3a4d-4e6f-9b0a-1c2d3e4f5a6b.jsonl");
        const std::string tail = testing::readFile(file);
        const std::vector<std::string> versions{tail, std::string(300'000, 'x') + "\n" + tail,
                                                tail.substr(0, tail.size() / 2), ""};
        // The allowed results come from the same strings parsed in memory, before the replacing
        // starts. The string_view picks the overload that takes text; the path overload used in
        // the loop must then agree with one of these results or give none.
        std::vector<std::optional<ClaudeTranscriptReader::TailParse>> allowed{std::nullopt};
        for (const auto& version : versions)
            allowed.push_back(ClaudeTranscriptReader::parseTail(std::string_view(version)));
        Replacer replacer(file, versions);
        for (int i = 0; i < reads; ++i) {
            const auto parse = ClaudeTranscriptReader::parseTail(file);
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), parse), allowed.end());
        }
    }
    {
        const auto file = at(".codex/sessions/2025/03/07/"
                             "rollout-2025-03-07T10-00-00-0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl");
        const std::string rollout = testing::readFile(file);
        const std::string grown = rollout + std::string(2'000'000, 'x') + "\n" +
                                  R"({"type":"event_msg","payload":{"type":"task_complete","turn_id":"2"}})" +
                                  "\n";
        Replacer replacer(file, {rollout, grown, rollout.substr(0, 300), ""});
        // One tracker lives through all the reads, so whatever it keeps from one version meets the
        // next, which may be far shorter: from over 2,000,000 bytes down to 300 or none.
        CodexRolloutTracker tracker{8'388'608};
        for (int i = 0; i < reads; ++i) {
            const auto reading = tracker.read(file.string());
            // The newest marker is a start in the first version and a completion in the grown one,
            // so its kind cannot be pinned, only its turn.
            if (reading && reading->resolved && reading->turn.lastMarker) {
                EXPECT_EQ(reading->turn.turnID, "2"); // every version's newest marker is turn 2's
            }
            tracker.endSample();
        }
    }
    {
        const auto file =
            at(".cursor/projects/home-me-app/agent-transcripts/3f2504e0-4f89-11d3-9a0c-0305e82c3301.jsonl");
        const std::string transcript = testing::readFile(file);
        // The blank lines add 100,000 bytes but no entry, so both whole versions must end in the
        // same user line. The other two hold no complete line.
        Replacer replacer(file, {transcript, std::string(100'000, '\n') + transcript, "{\"role\":", ""});
        CursorTranscriptTracker tracker;
        for (int i = 0; i < reads; ++i) {
            const auto reading = tracker.read(file.string());
            if (reading && reading->turn.last) {
                EXPECT_EQ(reading->turn.last, CursorTurnState::Line::user());
            }
            tracker.endSample();
        }
    }
}

} // namespace
} // namespace velkaro
