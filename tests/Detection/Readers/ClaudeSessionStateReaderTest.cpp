/*
 * Pins down how small JSON status files become state values: one reader takes per-process files
 * named after the pid, the other takes per-job files, each a state.json in a folder named after
 * the job. Table-driven tests call the static parse functions on literal bytes, while file-based
 * tests write into a temporary folder and go through a reader built on it. Bytes that are not a
 * JSON object with a known status or state give nothing, whereas a badly typed secondary field
 * just counts as absent. The current time is passed in, so results do not depend on the clock.
 */
#include "Detection/Readers/ClaudeSessionStateReader.hpp"

#include "Detection/Readers/ReaderTestSupport.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

using testing::TempDir;
using Kind = ClaudeSessionState::Kind;

// 12:00 UTC on 7 March 2025, 7,200 seconds after march7At1000, so an observation time cannot be
// mistaken for a time read from the file.
constexpr Date now = 1'741'348'800;
constexpr Date march7At1000 = 1'741'341'600;

TEST(ClaudeSessionStateReader, StatusDecidesWhetherThereIsAState) {
    struct Case {
        std::string_view bytes;
        std::optional<ReportedState> state;
        std::optional<std::string> detail;
        bool turnEnded;
    };
    // Matching is exact: "Busy" and a numeric status give no state, and neither does an array or
    // an object without its closing brace. The shell row is working with turnEnded true, because
    // the turn is over while background work goes on.
    const Case cases[] = {
        {R"({"status":"busy"})", ReportedState::working, "in a turn", false},
        {R"({"status":"shell"})", ReportedState::working, "background work running", true},
        {R"({"status":"waiting"})", ReportedState::waitingForUser, "waiting for you", false},
        {R"({"status":"idle"})", ReportedState::idle, std::nullopt, false},
        {R"({"status":"Busy"})", std::nullopt, std::nullopt, false},
        {R"({"status":1})", std::nullopt, std::nullopt, false},
        {R"({"pid":4711})", std::nullopt, std::nullopt, false},
        {R"(["status","busy"])", std::nullopt, std::nullopt, false},
        {R"({"status":"busy")", std::nullopt, std::nullopt, false},
        {"", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto state = ClaudeSessionStateReader::parse(c.bytes, now);
        // Presence is compared first, because c.state may be dereferenced below only when both
        // sides hold a value.
        ASSERT_EQ(state.has_value(), c.state.has_value());
        if (!state) continue;
        EXPECT_EQ(state->state, *c.state);
        EXPECT_EQ(state->observedAt, now);
        // Asking two seconds after parsing shows that a report is stamped with the time it is
        // asked for, not with observedAt.
        const auto report = state->report(now + 2);
        EXPECT_EQ(report,
                  testing::stateReport(*c.state, std::nullopt, now + 2,
                                       StateReport::Source::claudeSessionFile, c.detail, c.turnEnded));
    }
}

TEST(ClaudeSessionStateReader, FieldsAreReadLeniently) {
    // The odd members each take a fallback. "yesterday" is not a date, so updatedAt is used and
    // 1,741,341,600,000 ms becomes 1,741,341,600 s. The numeric jobId is dropped, runs of white
    // space in name shrink to one space with the ends trimmed, and extra is ignored.
    const auto state = ClaudeSessionStateReader::parse(
        R"({"status":"busy","statusUpdatedAt":"yesterday","updatedAt":1741341600000,"pid":4711,"kind":"interactive",
            "sessionId":"s-1","jobId":7,"cwd":"/home/me/app","version":"2.0.1","name":"  fix\n the\tbuild  ","extra":{}})",
        now);
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, (ClaudeSessionState{.state = ReportedState::working,
                                          .rawStatus = "busy",
                                          .statusUpdatedAt = march7At1000,
                                          .pid = 4711,
                                          .kind = Kind::interactive(),
                                          .sessionID = "s-1",
                                          .jobID = std::nullopt,
                                          .cwd = "/home/me/app",
                                          .version = "2.0.1",
                                          .name = "fix the build",
                                          .observedAt = now}));
    // A readable statusUpdatedAt wins over updatedAt, whose 5 would give a time in 1970.
    EXPECT_EQ(ClaudeSessionStateReader::parse(
                  R"({"status":"idle","statusUpdatedAt":"2025-03-07T10:00:00Z","updatedAt":5})", now)
                  ->statusUpdatedAt,
              march7At1000);
    // A name of blanks alone counts as no name, not as an empty one.
    EXPECT_EQ(ClaudeSessionStateReader::parse(R"({"status":"idle","name":"   "})", now)->name, std::nullopt);
}

TEST(ClaudeSessionStateReader, KindComesFromSpareThenKind) {
    struct Case {
        std::string_view members;
        std::optional<Kind> expected;
    };
    // spare is judged by truthiness: false, 0 and null fall through to kind, while true, "yes", 2
    // and even an empty object mark a spare. An unknown kind is kept as text, the empty string
    // included. A kind that is not text gives no kind but does not reject the file.
    const Case cases[] = {
        {R"("spare":false,"kind":"bg")", Kind::background()},
        {R"("spare":0,"kind":"bg")", Kind::background()},
        {R"("spare":null,"kind":"interactive")", Kind::interactive()},
        {R"("spare":true,"kind":"bg")", Kind::spare()},
        {R"("spare":"yes")", Kind::spare()},
        {R"("spare":2)", Kind::spare()},
        {R"("spare":{})", Kind::spare()},
        {R"("kind":"")", Kind::other("")},
        {R"("kind":"daemon")", Kind::other("daemon")},
        {R"("kind":5)", std::nullopt},
        {R"("other":1)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        // A valid status comes first, so parse yields a state in every row and only the kind
        // varies.
        const auto state =
            ClaudeSessionStateReader::parse(R"({"status":"idle",)" + std::string(c.members) + "}", now);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->kind, c.expected);
    }
}

TEST(ClaudeSessionStateReader, FileMustBelongToTheAskedProcess) {
    TempDir dir;
    const ClaudeSessionStateReader reader{dir.path()};
    struct Case {
        std::string_view bytes;
        std::optional<std::int32_t> pid; // nothing: no state
    };
    // The number in the file name is the pid asked for, and the pid member can only confirm or
    // contradict it. The integer 4712 rejects the file, but a value that is no 32-bit integer
    // counts as absent and the asked pid stands. 4294967296 is 2 to the power of 32: cut to 32
    // bits it would become 0 and wrongly look like another process.
    const Case cases[] = {
        {R"({"status":"busy"})", 4711},
        {R"({"status":"busy","pid":4711})", 4711},
        {R"({"status":"busy","pid":4712})", std::nullopt},
        {R"({"status":"busy","pid":4294967296})", 4711},
        {R"({"status":"busy","pid":4711.5})", 4711},
        {R"({"status":"busy","pid":"4712"})", 4711},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        dir.write("4711.json", c.bytes);
        const auto state = reader.state(4711, now);
        ASSERT_EQ(state.has_value(), c.pid.has_value());
        if (state) {
            EXPECT_EQ(state->pid, c.pid);
        }
    }
    EXPECT_EQ(reader.state(4713, now), std::nullopt); // no file
}

TEST(ClaudeSessionStateReader, FilesAboveOneMiBAreRefused) {
    TempDir dir;
    const ClaudeSessionStateReader reader{dir.path()};
    const std::string head = R"({"status":"busy","pad":")";
    // The length is exact: head, padding and the two closing bytes. The file stays valid JSON, so
    // a refusal can only come from its size.
    auto sized = [&](std::size_t size) { return head + std::string(size - head.size() - 2, 'x') + "\"}"; };
    dir.write("1.json", sized(1'048'576));
    dir.write("2.json", sized(1'048'577));
    EXPECT_TRUE(reader.state(1, now));
    EXPECT_EQ(reader.state(2, now), std::nullopt);
    // The limit is inclusive: 1,048,576 bytes are returned whole, and one byte more gives nothing.
    EXPECT_EQ(ClaudeSessionStateReader::smallFile(dir / "2.json", 1'048'576), std::nullopt);
    EXPECT_EQ(ClaudeSessionStateReader::smallFile(dir / "1.json", 1'048'576)->size(), 1'048'576u);
}

TEST(ClaudeJobStateReader, JobIDsAreCheckedBeforeTheDisk) {
    TempDir dir;
    const ClaudeJobStateReader reader{dir / "jobs"};
    // A file the refused ids would reach if they were joined to the folder.
    dir.write("state.json", R"({"state":"working"})");
    // The empty id, "." and "../jobs" would lead here, while ".." would lead to the file written
    // above. Both hold a valid state, so getting nothing back shows that the id was refused, not
    // that a file was missing.
    dir.write("jobs/state.json", R"({"state":"working"})");
    struct Case {
        std::string_view id;
        bool accepted;
    };
    // Letters and digits outside ASCII pass, as do hyphens and underscores; dots, slashes, blanks
    // and NUL do not. The explicit length 3 keeps the NUL and the b in the view, which would
    // otherwise end after the a. A lone e9 byte is not valid UTF-8, since it opens a three-byte
    // sequence that never follows.
    const Case cases[] = {
        {"job_2025-03-07_abc", true},
        {"tâche-été", true},
        {"ジョブ１", true},
        {"", false},
        {"..", false},
        {".", false},
        {"a/b", false},
        {"../jobs", false},
        {"a b", false},
        {"a.b", false},
        {std::string_view("a\0b", 3), false},
        {"caf\xe9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ClaudeJobStateReader::isValidJobID(c.id), c.accepted);
        EXPECT_EQ(reader.path(c.id).has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(reader.state(c.id, now), std::nullopt);
        }
    }
    // An accepted id is used unchanged as the folder name, accents included.
    dir.write("jobs/tâche-été/state.json", R"({"state":"done"})");
    EXPECT_EQ(reader.state("tâche-été", now)->phase, ClaudeJobState::Phase::done);
}

TEST(ClaudeJobStateReader, PhaseAndTasksDecideWhetherWorkRuns) {
    struct Case {
        std::string_view bytes;
        std::optional<ClaudeJobState::Phase> phase;
        std::int64_t tasks;
        bool working;
    };
    using Phase = ClaudeJobState::Phase;
    // Work runs in the working phase, or when blocked with at least one task in flight; done stays
    // not working even with 3 tasks. A tasks count or an inFlight of the wrong type counts as 0.
    // Without a recognised state there is no job, whatever inFlight says, and the last two columns
    // of those rows go unread.
    const Case cases[] = {
        {R"({"state":"working"})", Phase::working, 0, true},
        {R"({"state":"blocked","inFlight":{"tasks":0}})", Phase::blocked, 0, false},
        {R"({"state":"blocked","inFlight":{"tasks":2}})", Phase::blocked, 2, true},
        {R"({"state":"blocked","inFlight":{"tasks":"2"}})", Phase::blocked, 0, false},
        {R"({"state":"blocked","inFlight":[2]})", Phase::blocked, 0, false},
        {R"({"state":"done","inFlight":{"tasks":3}})", Phase::done, 3, false},
        {R"({"state":"Working"})", std::nullopt, 0, false},
        {R"({"state":true})", std::nullopt, 0, false},
        {R"({"inFlight":{"tasks":3}})", std::nullopt, 0, false},
        {"[]", std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto job = ClaudeJobStateReader::parse(c.bytes, now);
        ASSERT_EQ(job.has_value(), c.phase.has_value());
        if (!job) continue;
        EXPECT_EQ(job->phase, *c.phase);
        EXPECT_EQ(job->tasksInFlight, c.tasks);
        EXPECT_EQ(job->isWorking(), c.working);
    }
    const auto full = ClaudeJobStateReader::parse(
        R"({"state":"working","updatedAt":"2025-03-07T10:00:00.000Z","sessionId":"s-1","cwd":"/home/me/app"})",
        now);
    // Comparing the whole struct makes a wrong value in any field fail. The ISO time with
    // milliseconds lands on the same second as march7At1000.
    EXPECT_EQ(full, (ClaudeJobState{.phase = Phase::working,
                                    .tasksInFlight = 0,
                                    .updatedAt = march7At1000,
                                    .sessionID = "s-1",
                                    .cwd = "/home/me/app",
                                    .observedAt = now}));
}

} // namespace
} // namespace velkaro
