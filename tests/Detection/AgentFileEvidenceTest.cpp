// The evidence the collector takes from the agents' own files: Claude session, job and
// transcript files, Codex rollouts, Cursor transcripts and opencode's and Antigravity's
// databases, over a copy of the readers' fixture home and a process table the test sets.
#include "Detection/CollectorFakes.hpp"
#include "Detection/EvidenceCollector.hpp"
#include "Detection/Lab/LabNotices.hpp"
#include "Detection/Hooks/HookStateFile.hpp"
#include "Detection/Readers/ReaderTestSupport.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

namespace velkaro {
namespace {

using testing::fixtureNow;
using testing::Replacer;
using testing::stateReport;
using Source = StateReport::Source;

constexpr Date march7At1000 = 1'741'341'600; // 2025-03-07T10:00:00Z
// Every process of the table started two hours before the first sample.
constexpr double started = fixtureNow - 7200;

// Sets only the fields the collector's cases depend on. The start time is the same for every row,
// so a file counts as older than its process when it was last written more than 7200 s before
// fixtureNow; a test that needs another start changes startTime afterwards.
ProcessInfoRow row(std::int32_t pid, std::int32_t ppid, std::vector<std::string> arguments,
                   std::string executable) {
    ProcessInfoRow result;
    result.pid = pid;
    result.ppid = ppid;
    result.startTime = started;
    result.executablePath = std::move(executable);
    result.arguments = std::move(arguments);
    return result;
}

ProcessInfoRow claude(std::int32_t pid, std::int32_t ppid = 1) {
    return row(pid, ppid, {"claude"}, "/home/u/.local/bin/claude");
}
ProcessInfoRow claudeSubAgent(std::int32_t pid, std::int32_t ppid) {
    return row(pid, ppid, {"claude", "-p", "review"}, "/home/u/.local/bin/claude");
}
// A helper belongs to the Claude process above it, but its own session file is never looked at,
// even where the same pid would have a good one.
ProcessInfoRow claudeHelper(std::int32_t pid, std::int32_t ppid) {
    return row(pid, ppid, {"claude", "daemon", "run"}, "/home/u/.local/bin/claude");
}
// A spare process is an agent only while its session file says it is busy; idle or without a file
// it is left out of the sample.
ProcessInfoRow claudeSpare(std::int32_t pid) {
    return row(pid, 1, {"claude", "--bg-spare"}, "/home/u/.local/bin/claude");
}
ProcessInfoRow codex(std::int32_t pid, std::vector<std::string> arguments = {"codex"}) {
    return row(pid, 1, std::move(arguments), "/usr/local/bin/codex");
}
// Runs the same program name as the command-line agent; the path inside Codex.app is what makes it
// the desktop row.
ProcessInfoRow codexDesktop(std::int32_t pid) {
    return row(pid, 1, {"codex", "app-server"},
               "/Applications/Codex.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex");
}
ProcessInfoRow cursor(std::int32_t pid) {
    return row(pid, 1, {"/usr/share/cursor/cursor"}, "/usr/share/cursor/cursor");
}

// Gives each test a private copy of the fixture home, a process table, open files and clocks, all
// wired into one collector. A test first writes files, sets their times and fills the table, then
// calls collect() and reads the sample. The collector keeps its caches from one collect() to the
// next, which some tests rely on; those that need a fresh start call restart().
class AgentFileEvidenceTest : public ::testing::Test {
  protected:
    AgentFileEvidenceTest() {
        // A copy, because tests overwrite files and change modification times, which must not
        // reach the fixtures or other tests.
        testing::copyTree(std::filesystem::path(VELKARO_FIXTURES) / "../Readers/Fixtures/home", home);
        sources.census = census;
        sources.assertions = std::make_shared<testing::FakeAssertions>();
        sources.power = std::make_shared<testing::FakePower>();
        sources.openFiles = openFiles;
        sources.catalog = AgentCatalog::standard();
        sources.claudeSessions = ClaudeSessionStateReader::forHome(home);
        sources.claudeJobs = ClaudeJobStateReader::forHome(home);
        sources.claudeProjects = home / ".claude/projects";
        sources.codexRollouts = CodexRolloutReader::forHome(home);
        sources.cursorTranscripts = CursorTranscriptReader::forHome(home);
        // Keyed by agent id. Both Antigravity agents read the same folder under home, so one
        // conversation write shows up for the desktop application and the command alike.
        sources.fileActivityTargets = {{"opencode", FileActivityReader::opencode(home)},
                                       {"antigravity-desktop", FileActivityReader::antigravity(home)},
                                       {"antigravity", FileActivityReader::antigravity(home)}};
        sources.hookDirectory = dir / "hooks";
        // The collector asks these functions for the time, so a test decides the age of every file
        // and cache by moving the clocks instead of waiting.
        sources.now = [this] { return clocks.wallNow(); };
        sources.awakeSeconds = [this] { return clocks.awakeNow(); };
    }

    // Built on first use and not in the constructor, so that a test can still change sources, such
    // as the search budget, before its first sample.
    EvidenceCollector& collector() {
        if (!collector_) collector_.emplace(sources);
        return *collector_;
    }
    EvidenceSample collect() { return collector().collect({}); }
    // Forgets everything kept between samples; the next collect() builds a new collector from
    // sources as they are then.
    void restart() { collector_.reset(); }

    // The pointer leads into the sample, so it lasts only as long as that sample does and is stale
    // once the variable is assigned again. With a temporary, as in agent(collect(),
    // pid)->reported, it may be used only within the same expression. It is null when the pid has
    // no agent.
    static const AgentEvidence* agent(const EvidenceSample& sample, std::int32_t pid) {
        for (const auto& evidence : sample.frame.agents)
            if (evidence.pid == pid) return &evidence;
        return nullptr;
    }
    std::string at(std::string_view relative) const { return (home / relative).string(); }
    // The hook folder is watched in every sample, whichever agents run, so each expected set gets
    // it here and the tests list only the agents' own files.
    std::set<std::string> watched(std::set<std::string> files) const {
        std::set<std::string> all = std::move(files);
        all.insert((dir / "hooks").string());
        return all;
    }
    // Replaces the whole file and makes missing folders. The file gets the machine's real time as
    // its modification time, which has nothing to do with the fake clocks, so tests that depend on
    // age set the time afterwards.
    std::string write(std::string_view relative, std::string_view bytes) const {
        const auto path = home / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path.string();
    }

    testing::TempDir dir;
    // Built from dir, so it has to be declared after it.
    std::filesystem::path home = dir / "home";
    // Keeps whatever is derived from local time the same on every machine.
    testing::ScopedTimeZone zone{"UTC"};
    // Wall time and awake time start at unrelated values, so using one in place of the other gives
    // a wrong age at once.
    FakeClocks clocks{fixtureNow, 5000};
    // The test and the collector's sources share these fakes, so changing the table or the open
    // files between two samples is seen by the next one without a restart.
    std::shared_ptr<testing::FakeCensus> census = std::make_shared<testing::FakeCensus>();
    std::shared_ptr<testing::FakeOpenFiles> openFiles = std::make_shared<testing::FakeOpenFiles>();
    EvidenceCollector::Sources sources;
    // Declared last and so destroyed first, while the clocks that the functions in sources read
    // are still alive.
    std::optional<EvidenceCollector> collector_;
};

// Claude ---------------------------------------------------------------------------------

TEST_F(AgentFileEvidenceTest, ClaudeSessionAndJobFiles) {
    {
        std::string oversized = R"({"pid":4717,"status":"busy","pad":")";
        // Pads the file to exactly 1,048,577 bytes, one over 1 MiB: the length so far and the two
        // closing characters are subtracted. It stays valid JSON with the right pid and a busy
        // status, so only its size can be the reason it is refused.
        oversized += std::string(1'048'577 - oversized.size() - 2, 'x') + "\"}";
        (void)write(".claude/sessions/4717.json", oversized);
    }
    (void)write(".claude/sessions/4718.json", R"({"pid":4718,"status":"busy","spare":true})");
    (void)write(".claude/sessions/4720.json", R"({"pid":4720,"status":"busy","jobId":"job-zero"})");
    (void)write(".claude/jobs/job-zero/state.json", R"({"state":"blocked","inFlight":{"tasks":0}})");
    const std::string session4711 = at(".claude/sessions/4711.json");

    const auto busy =
        stateReport(ReportedState::working, march7At1000, fixtureNow, Source::claudeSessionFile, "in a turn");
    struct Case {
        const char* name;
        std::vector<ProcessInfoRow> rows;
        // Whether the first row's process counts as an agent at all. An agent may be kept and
        // still have no report.
        bool kept;
        std::optional<StateReport> reported;
        std::int64_t jobsWorking;
        std::set<std::string> watched; // besides the hook folder
        std::optional<std::string> sessionName;
    };
    // The first process of the tree that has a session file decides, even when that file is
    // unusable: 5000 has none, so 4711's is taken, but 4713's names another pid and 4711's is then
    // left alone. A blocked job counts as working only with tasks in flight, as job-a has and
    // job-zero, with 0, has not. Files written above carry no time, so their reports have no
    // start.
    const Case cases[] = {
        {"busy, with a blocked job that has tasks in flight",
         {claude(4711)},
         true,
         busy,
         1,
         {session4711, at(".claude/jobs/job-a/state.json")},
         "Fix the login bug"},
        {"background work in a shell, its job done",
         {claude(4712)},
         true,
         stateReport(ReportedState::working, march7At1000, fixtureNow, Source::claudeSessionFile,
                     "background work running", /*turnEnded=*/true),
         0,
         {at(".claude/sessions/4712.json"), at(".claude/jobs/job-done/state.json")},
         std::nullopt},
        // "../jobs/job-a" would name job-a's file, whose job is working: it must not be read.
        {"a job id with a slash",
         {claude(4716)},
         true,
         stateReport(ReportedState::waitingForUser, march7At1000 + 0.25, fixtureNow,
                     Source::claudeSessionFile, "waiting for you"),
         0,
         {at(".claude/sessions/4716.json")},
         std::nullopt},
        {"a blocked job without tasks",
         {claude(4720)},
         true,
         stateReport(ReportedState::working, std::nullopt, fixtureNow, Source::claudeSessionFile,
                     "in a turn"),
         0,
         {at(".claude/sessions/4720.json"), at(".claude/jobs/job-zero/state.json")},
         std::nullopt},
        {"the first process has no file, the second has",
         {claude(5000), claudeSubAgent(4711, 5000)},
         true,
         busy,
         1,
         {session4711, at(".claude/jobs/job-a/state.json")},
         "Fix the login bug"},
        {"the first process's file names another pid",
         {claude(4713), claudeSubAgent(4711, 4713)},
         true,
         std::nullopt,
         0,
         {at(".claude/sessions/4713.json")},
         std::nullopt},
        {"a truncated file",
         {claude(4714)},
         true,
         std::nullopt,
         0,
         {at(".claude/sessions/4714.json")},
         std::nullopt},
        {"a file of 1 MiB and one byte",
         {claude(4717)},
         true,
         std::nullopt,
         0,
         {at(".claude/sessions/4717.json")},
         std::nullopt},
        {"a helper's file is not looked at",
         {claude(5001), claudeHelper(4711, 5001)},
         true,
         std::nullopt,
         0,
         {},
         std::nullopt},
        {"a spare process without a file", {claudeSpare(5002)}, false, std::nullopt, 0, {}, std::nullopt},
        // Its file is watched all the same: the spare may become a session.
        {"an idle spare process",
         {claudeSpare(4715)},
         false,
         std::nullopt,
         0,
         {at(".claude/sessions/4715.json")},
         std::nullopt},
        {"a busy spare process",
         {claudeSpare(4718)},
         true,
         stateReport(ReportedState::working, std::nullopt, fixtureNow, Source::claudeSessionFile,
                     "in a turn"),
         0,
         {at(".claude/sessions/4718.json")},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts without cached files, since several of them use the same pids and
        // paths.
        restart();
        census->table = c.rows;
        census->table->push_back(claude(6000)); // an unaffected neighbour without files
        const auto sample = collect();
        // The first row is the top of the tree, and the agent's evidence, root and session hint
        // are all filed under it, also when a child's file gave the report.
        const auto root = ProcessIdentity::of(c.rows.front());
        EXPECT_NE(agent(sample, 6000), nullptr);
        const auto* evidence = agent(sample, root.pid);
        // An ASSERT, because the lines after the early exit dereference evidence.
        ASSERT_EQ(evidence != nullptr, c.kept);
        EXPECT_EQ(sample.roots.contains(root), c.kept);
        std::set<std::string> expected = watched({});
        expected.insert(c.watched.begin(), c.watched.end());
        // Compared as a whole set, so a file watched without need fails just as a missing one
        // does. It is checked before the dropped cases leave the loop, because an idle spare
        // process has its file watched too.
        EXPECT_EQ(sample.watchedFiles, expected);
        if (!c.kept) {
            EXPECT_FALSE(sample.sessionHints.contains(root));
            continue;
        }
        EXPECT_EQ(evidence->reported, c.reported);
        EXPECT_EQ(evidence->backgroundJobsWorking, c.jobsWorking);
        const auto hint = sample.sessionHints.find(root);
        // No hint and a hint without a name count as the same here.
        EXPECT_EQ(hint == sample.sessionHints.end() ? std::nullopt : hint->second.name, c.sessionName);
    }
}

TEST_F(AgentFileEvidenceTest, ACachedSessionFileIsReportedAtEachSampleTime) {
    census->table = {{claude(4711)}};
    (void)collect();
    clocks.advance(2);
    const auto later = collect();
    // The start of the turn stays at 10:00 while the sample time moves on by 2 s: what was read
    // from the file is kept, but the report is stamped anew for each sample.
    EXPECT_EQ(agent(later, 4711)->reported, stateReport(ReportedState::working, march7At1000, fixtureNow + 2,
                                                        Source::claudeSessionFile, "in a turn"));

    // The job finishes; the session file is unchanged.
    (void)write(".claude/jobs/job-a/state.json", R"({"state":"done"})");
    clocks.advance(2);
    // The job file has to be looked at for itself. Were it tied to a change of the session file,
    // the count would stay at 1 after the job is done.
    EXPECT_EQ(agent(collect(), 4711)->backgroundJobsWorking, 0);
}

TEST_F(AgentFileEvidenceTest, ClaudeTranscriptWhenThereIsNoSessionFile) {
    const std::string toolCall =
        at(".claude/projects/-home-me-app/5f2b8c1e-3a4d-4e6f-9b0a-1c2d3e4f5a6b.jsonl");
    const std::string interrupted =
        at(".claude/projects/-home-me-app/6a3c9d2f-4b5e-4f70-8c1b-2d3e4f5a6b7c.jsonl");
    // 30 s against 60 s old, so the tool call's transcript is the newer one and is chosen. The
    // project folder -home-me-app follows from the working folder /home/me/app set below.
    testing::setModificationTime(toolCall, fixtureNow - 30);
    testing::setModificationTime(interrupted, fixtureNow - 60);
    openFiles->folders[6000] = "/home/me/app";
    census->table = {{claude(6000)}};

    auto sample = collect();
    const auto* evidence = agent(sample, 6000);
    // The transcript's modification time serves as the start of the state as well as the time of
    // the last file activity.
    EXPECT_EQ(evidence->reported, stateReport(ReportedState::working, fixtureNow - 30, fixtureNow,
                                              Source::claudeTranscript, "running a tool"));
    EXPECT_EQ(evidence->fileActivityAt, fixtureNow - 30);
    // Only the chosen transcript is watched, not its older neighbour in the same folder.
    EXPECT_EQ(sample.watchedFiles, watched({toolCall}));

    // A newer transcript is picked up when the choice is made again, after 5 s.
    testing::setModificationTime(interrupted, fixtureNow + 1);
    // At 4.75 s the choice still stands although the other file is now newer, and the working
    // folder has not been read again. The next 0.25 s complete the 5 s, and both the folder and
    // the choice are renewed.
    clocks.advance(4.75);
    EXPECT_EQ(agent(collect(), 6000)->reported->detail, "running a tool");
    EXPECT_EQ(openFiles->folderReads[6000], 1);
    clocks.advance(0.25);
    sample = collect();
    EXPECT_EQ(agent(sample, 6000)->reported,
              stateReport(ReportedState::idle, fixtureNow + 1, fixtureNow + 5, Source::claudeTranscript));
    EXPECT_EQ(openFiles->folderReads[6000], 2);
    EXPECT_EQ(sample.watchedFiles, watched({interrupted}));

    // The user starts another turn in a new transcript with nothing conclusive yet.
    const std::string fresh =
        write(".claude/projects/-home-me-app/7b4d0e3a-5c6f-4a81-9d2c-3e4f5a6b7c8d.jsonl",
              R"({"type":"summary","summary":"New work","leafUuid":"x"})"
              "\n");
    // The clock stands at fixtureNow + 5 and moves to + 10 before the next sample, so by then this
    // write is 2 s old and newer than the other two.
    testing::setModificationTime(fresh, fixtureNow + 8);
    clocks.advance(5);
    sample = collect();
    evidence = agent(sample, 6000);
    // The newest transcript is used even though it says nothing about a turn. Falling back to the
    // older one would report the previous turn's idle state for a new turn; the write itself still
    // counts as activity.
    EXPECT_EQ(evidence->reported, std::nullopt);
    EXPECT_EQ(evidence->fileActivityAt, fixtureNow + 8);
    EXPECT_EQ(sample.watchedFiles, watched({fresh}));
}

TEST_F(AgentFileEvidenceTest, ClaudeTranscriptsOlderThanTheProcessAreNotRead) {
    // One second before the start is enough to rule a transcript out: it must come from an earlier
    // process in the same folder.
    testing::setModificationTime(
        at(".claude/projects/-home-me-app/5f2b8c1e-3a4d-4e6f-9b0a-1c2d3e4f5a6b.jsonl"), started - 1);
    testing::setModificationTime(
        at(".claude/projects/-home-me-app/6a3c9d2f-4b5e-4f70-8c1b-2d3e4f5a6b7c.jsonl"), started - 100);
    openFiles->folders[6000] = "/home/me/app";
    openFiles->folders[6001] = "/home/me/elsewhere"; // no project folder
    census->table = {{claude(6000), claude(6001), claude(6002) /* no working folder */}};
    const auto sample = collect();
    for (const std::int32_t pid : {6000, 6001, 6002}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(agent(sample, pid)->reported, std::nullopt);
        EXPECT_EQ(agent(sample, pid)->fileActivityAt, std::nullopt);
    }
    // Transcripts that were ruled out are not watched either, so writes to them wake nothing.
    EXPECT_EQ(sample.watchedFiles, watched({}));
}

// The name selects the folder under .claude/projects, so one dash too many or too few would find
// no transcripts. Dashes are counted per character and not per byte: the three bytes of one letter
// and the four of an emoji give one dash each, so "/srv/" and those two end in three dashes. Each
// byte that is not UTF-8 gives its own dash.
TEST(ClaudeProjectName, EveryScalarButASCIILettersAndDigitsBecomesADash) {
    struct Case {
        std::string_view folder;
        std::string_view name;
    };
    const Case cases[] = {
        {"/Users/me/my.app", "-Users-me-my-app"},
        {"/tmp/a b/x_y.z", "-tmp-a-b-x-y-z"},
        {"/home/zo\xc3\xab/Caf\xc3\xa9", "-home-zo--Caf-"}, // two-byte letters: one dash each
        {"/srv/\xe6\x97\xa5\xf0\x9f\x98\x80", "-srv---"},   // three- and four-byte scalars
        {"/bad/\xff\xfe", "-bad---"},                       // bytes that are not UTF-8
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(EvidenceCollector::claudeProjectName(c.folder), c.name);
    }
}

// Codex ----------------------------------------------------------------------------------

class CodexEvidenceTest : public AgentFileEvidenceTest {
  protected:
    CodexEvidenceTest() {
        // The base constructor has copied the home by now and the paths below are already set, so
        // the files exist. The first two times lie within the 7200 s since the processes started.
        testing::setModificationTime(inTurn, fixtureNow - 100);
        testing::setModificationTime(completed, fixtureNow - 3000);
        testing::setModificationTime(aborted, fixtureNow - 70'000); // before the processes started
    }

    // A rollout of a session in `folder` whose only turn completed at `markerAt`.
    std::string rollout(std::string_view name, std::string_view folder, Date written) {
        const std::string path = write(
            std::string(".codex/sessions/2025/03/07/rollout-2025-03-07T") + std::string(name) + ".jsonl",
            R"({"timestamp":"2025-03-07T11:00:00.000Z","type":"session_meta","payload":{"id":"x","cwd":")" +
                std::string(folder) +
                R"("}})"
                "\n"
                R"({"timestamp":"2025-03-07T11:00:01.000Z","type":"event_msg","payload":{"type":"task_started","turn_id":"1"}})"
                "\n"
                R"({"timestamp":"2025-03-07T11:00:09.000Z","type":"event_msg","payload":{"type":"task_complete","turn_id":"1"}})"
                "\n");
        // Which rollout is newest, and whether it is older than a process, depends on this time.
        // The start of the reported state comes from the markers inside, here always 11:00:09,
        // whatever time is passed.
        testing::setModificationTime(path, written);
        return path;
    }

    const std::string inTurn = at(
        ".codex/sessions/2025/03/07/rollout-2025-03-07T10-00-00-0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl");
    const std::string completed = at(
        ".codex/sessions/2025/03/07/rollout-2025-03-07T09-00-00-0195a1b2-0000-7e5f-8a9b-0c1d2e3f4a5b.jsonl");
    const std::string aborted = at(
        ".codex/sessions/2025/03/06/rollout-2025-03-06T18-00-00-0195a1b2-1111-7e5f-8a9b-0c1d2e3f4a5b.jsonl");
    // The turn's start marker is at 10:05:00.5, hence 300.5 s after 10:00.
    const StateReport working = stateReport(ReportedState::working, march7At1000 + 300.5, fixtureNow,
                                            Source::codexRollout, "in a turn");
    // 1,741,338,030 is 3570 s before 10:00, that is 09:00:30, when the completed rollout's turn
    // ended.
    const StateReport idleSinceNine =
        stateReport(ReportedState::idle, 1'741'338'030, fixtureNow, Source::codexRollout);
};

TEST_F(CodexEvidenceTest, RolloutsByOpenFilesThenByWorkingFolder) {
    const std::string otherInApp = rollout("11-00-00-app", "/home/me/app", fixtureNow - 500);
    // Only the first rollout path counts. The terminal, the path marked as deleted and the text
    // file with a similar name must be passed over, which the set of watched files below confirms.
    openFiles->open[7001] = {"/dev/pts/3", inTurn, inTurn + " (deleted)", "/home/me/app/rollout-notes.txt"};
    openFiles->folders[7001] = "/home/me/app";
    openFiles->open[7002] = {}; // listed, nothing open
    openFiles->folders[7002] = "/home/me/web";
    openFiles->folders[7003] = "/home/me/api"; // only a rollout older than the process
    openFiles->folders[7004] = "/home/me/app"; // its newest rollout is 7001's
    openFiles->open[7005] = {inTurn};          // already claimed by 7001
    openFiles->folders[7005] = "/home/me/nowhere";
    census->table = {{codex(7001), codex(7002), codex(7003), codex(7004), codex(7005)}};

    // Open files are matched first, so 7001 claims inTurn. The rest go by working folder, and a
    // rollout serves one process only: 7004 is in the same folder and gets the next newest,
    // written 500 s ago, while 7005 has inTurn open too but ends up with nothing.
    const auto sample = collect();
    EXPECT_EQ(agent(sample, 7001)->reported, working);
    EXPECT_EQ(agent(sample, 7001)->fileActivityAt, fixtureNow - 100);
    EXPECT_FALSE(agent(sample, 7001)->hasLiveSession); // command-line agents never get one here
    EXPECT_EQ(agent(sample, 7002)->reported, idleSinceNine);
    EXPECT_EQ(agent(sample, 7002)->fileActivityAt, fixtureNow - 3000);
    EXPECT_EQ(agent(sample, 7003)->reported, std::nullopt);
    EXPECT_EQ(agent(sample, 7003)->fileActivityAt, std::nullopt);
    // 3609 s after 10:00 is 11:00:09, the end marker that rollout() writes.
    EXPECT_EQ(agent(sample, 7004)->reported,
              stateReport(ReportedState::idle, march7At1000 + 3609, fixtureNow, Source::codexRollout));
    EXPECT_EQ(agent(sample, 7005)->reported, std::nullopt);
    EXPECT_EQ(sample.watchedFiles, watched({inTurn, completed, otherInApp}));
    // Looking up a working folder is an extra read, and it is skipped once the open files have
    // settled the matter.
    EXPECT_EQ(openFiles->folderReads[7001], 0); // found by its open files
}

TEST_F(CodexEvidenceTest, ProcessesSharingAFolderOrOlderThanTheirRolloutGetNone) {
    // Nothing shows which of two processes in one folder owns its rollout, so neither gets it. A
    // guess could show one session's state for the other.
    openFiles->folders[7001] = "/home/me/web";
    openFiles->folders[7002] = "/home/me/web";
    openFiles->folders[7003] = "/home/me/app";
    auto late = codex(7003);
    // The folder's rollout was last written 100 s ago and this process started 50 s ago, so the
    // file belongs to an earlier session.
    late.startTime = fixtureNow - 50; // started after its folder's rollout was last written
    census->table = {{codex(7001), codex(7002), late}};
    const auto sample = collect();
    for (const std::int32_t pid : {7001, 7002, 7003}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(agent(sample, pid)->reported, std::nullopt);
    }
    EXPECT_EQ(sample.watchedFiles, watched({}));
}

TEST_F(CodexEvidenceTest, TheDayListingIsKeptForAMinute) {
    openFiles->folders[7001] = "/home/me/web";
    census->table = {{codex(7001)}};
    EXPECT_EQ(agent(collect(), 7001)->reported, idleSinceNine);

    // A session starts in another folder; its rollout shows once the listing is renewed.
    openFiles->folders[7002] = "/home/me/new";
    census->table = {{codex(7001), codex(7002)}};
    (void)rollout("11-59-00-new", "/home/me/new", fixtureNow + 10);
    // 59 s after the first listing the new file is still unknown, although it has been on disk all
    // that time; at 60 s the folders are listed again and it is found.
    clocks.advance(59);
    EXPECT_EQ(agent(collect(), 7002)->reported, std::nullopt);
    clocks.advance(1);
    EXPECT_EQ(agent(collect(), 7002)->reported->state, ReportedState::idle);

    // The clock is set back: a listing from the future is renewed at once.
    openFiles->folders[7003] = "/home/me/newer";
    census->table = {{codex(7001), codex(7002), codex(7003)}};
    (void)rollout("11-59-30-newer", "/home/me/newer", fixtureNow + 20);
    // The last listing was made at fixtureNow + 60, so its age is now -30 s. If only an age of 60
    // s renewed it, the new session would stay hidden for another 90 s.
    clocks.setWall(fixtureNow + 30);
    EXPECT_EQ(agent(collect(), 7003)->reported->state, ReportedState::idle);
}

TEST_F(CodexEvidenceTest, TurnsOfSeveralRolloutsAndOfFilesStillSearched) {
    // A rollout whose newest marker lies beyond the tracker's free first window: with no
    // search budget it stays unresolved.
    std::string text =
        R"({"timestamp":"2025-03-07T11:00:00.000Z","type":"session_meta","payload":{"id":"y","cwd":"/home/me/big"}})"
        "\n"
        R"({"timestamp":"2025-03-07T11:00:01.000Z","type":"event_msg","payload":{"type":"task_complete","turn_id":"0"}})"
        "\n";
    const std::string filler =
        R"({"timestamp":"2025-03-07T11:00:02.000Z","type":"response_item","payload":{"type":"reasoning"}})"
        "\n";
    // The end marker stands in the second line, so the 300,000 bytes of filler after it put it far
    // from the end of the file.
    while (text.size() < 300'000)
        text += filler;
    const std::string big = write(".codex/sessions/2025/03/07/rollout-2025-03-07T11-00-00-big.jsonl", text);
    testing::setModificationTime(big, fixtureNow - 10);
    // Has to be set before the first sample builds the collector.
    sources.rolloutSearchBudget = 0;

    struct Case {
        const char* name;
        std::vector<std::string> open;
        std::optional<StateReport> reported;
    };
    // One open turn is enough for working, whatever the other files hold. Idle needs every file
    // resolved: a file still being searched may hide an open turn, so a completed turn beside it
    // gives no report at all.
    const Case cases[] = {
        {"a turn in progress and a file still searched", {inTurn, big}, working},
        {"a completed turn and a file still searched", {completed, big}, std::nullopt},
        {"only a file still searched", {big}, std::nullopt},
        // An aborted turn is a marker too.
        {"a completed turn and one aborted", {completed, aborted}, idleSinceNine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        openFiles->open[7001] = c.open;
        census->table = {{codex(7001)}};
        const auto sample = collect();
        EXPECT_EQ(agent(sample, 7001)->reported, c.reported);
        std::set<std::string> files(c.open.begin(), c.open.end());
        // Unresolved files are watched like the others, although they add nothing to the report
        // yet.
        EXPECT_EQ(sample.watchedFiles, watched(files));
    }

    // A turn left open in a file not written since before the process started does not count.
    restart();
    // One second before the start, so this process cannot have written the open turn. The report
    // turns to idle, yet its start stays the time of the marker.
    testing::setModificationTime(inTurn, started - 1);
    openFiles->open[7001] = {inTurn};
    census->table = {{codex(7001)}};
    EXPECT_EQ(agent(collect(), 7001)->reported,
              stateReport(ReportedState::idle, march7At1000 + 300.5, fixtureNow, Source::codexRollout));
}

// Codex's managed app server runs every client's turns, holds the rollout open and files
// the hooks' events under its own pid; the client is the one Codex agent.
TEST_F(CodexEvidenceTest, AManagedAppServerLendsItsRolloutAndHookStateToTheClient) {
    const std::string session = "0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"; // the id `inTurn` is named by
    // Writes the hook file as the server's own hooks would: named by its pid, carrying its start
    // time, with one session whose state was recorded 5 s before the sample. Each case overwrites
    // the same file.
    const auto writeServerHook = [&](const ProcessInfoRow& server, const std::string& id, const char* state) {
        HookStateFile file;
        file.agent = "codex";
        file.pid = server.pid;
        file.start = server.startTime;
        file.sessions[HookStateFile::sessionKey(id)] = {state, "PermissionRequest", fixtureNow - 5, {}, {}, {}};
        std::filesystem::create_directories(dir / "hooks");
        std::ofstream(dir / "hooks" / ("codex-" + std::to_string(server.pid) + ".json"), std::ios::trunc)
            << *file.encode();
    };
    struct Case {
        const char* name;
        std::int32_t serverParent;
        bool client;
        // Only a session that matches the rollout the server holds open may pass its hook state on
        // to the client.
        const char* hookSession; // the session the server's hook file names
        std::optional<ReportedState> hookState;
    };
    const Case cases[] = {
        {"server started by the client", 7001, true, "client's", ReportedState::waitingForUser},
        {"server re-parented to pid 1", 1, true, "client's", ReportedState::waitingForUser},
        {"another client's hook session", 1, true, "another", std::nullopt},
        {"no client left", 1, false, "client's", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        auto server = codex(7100, {"codex", "app-server", "--managed-daemon"});
        server.ppid = c.serverParent;
        // A child that runs from the same executable as the server. It must not appear as a second
        // Codex agent, nor keep the group alive when the client is gone.
        auto sandbox = row(7101, 7100, {"codex-linux-sandbox", "--", "bash"}, server.executablePath);
        // The rollout is open in the server alone; the client holds nothing but its terminal.
        openFiles->open[7100] = {inTurn};
        openFiles->open[7001] = {"/dev/pts/3"};
        openFiles->folders[7001] = "/home/me/app";
        census->table = {c.client ? std::vector<ProcessInfoRow>{codex(7001), server, sandbox}
                                  : std::vector<ProcessInfoRow>{server, sandbox}};
        // Compared as a string_view, because == on two char pointers would compare addresses and
        // not the text.
        writeServerHook(server, std::string_view(c.hookSession) == "another" ? "0195a1b2-ffff-7e5f-8a9b-0c1d2e3f4a5b"
                                                                             : session,
                        "waiting");

        const auto sample = collect();
        // A server without a client is no agent, even with an open turn and a waiting hook state,
        // as there is nobody to show it for.
        if (!c.client) {
            EXPECT_TRUE(sample.frame.agents.empty());
            continue;
        }
        ASSERT_EQ(sample.frame.agents.size(), 1u);
        const AgentEvidence& client = sample.frame.agents.front();
        EXPECT_EQ(client.pid, 7001);
        EXPECT_EQ(client.reported, working);
        // The rollout's report reaches the client in each of these cases. The hook state does so
        // only when the session matches, so another client's permission request is not shown here.
        EXPECT_EQ(client.hookState, c.hookState);
    }
}

// One turn run by the managed app server for its client, recorded sample by sample and
// replayed through the notices: one Codex agent, one "finished" notice.
TEST_F(CodexEvidenceTest, OneTurnThroughTheManagedAppServerFinishesOnce) {
    // Its id and folder differ from the fixtures', so no other rollout can answer for this client.
    const std::string path = ".codex/sessions/2025/03/07/rollout-2025-03-07T11-59-00-0195a1b2-2222-7e5f-8a9b-0c1d2e3f4a5b.jsonl";
    const std::string inTurnText =
        R"({"timestamp":"2025-03-07T11:59:00.000Z","type":"session_meta","payload":{"id":"0195a1b2-2222-7e5f-8a9b-0c1d2e3f4a5b","cwd":"/home/me/turn"}})"
        "\n"
        R"({"timestamp":"2025-03-07T11:59:01.000Z","type":"event_msg","payload":{"type":"task_started","turn_id":"1"}})"
        "\n";
    const std::string ended =
        inTurnText +
        R"({"timestamp":"2025-03-07T11:59:06.000Z","type":"event_msg","payload":{"type":"task_complete","turn_id":"1"}})"
        "\n";
    auto server = codex(7100, {"codex", "app-server", "--managed-daemon"});
    server.ppid = 7001;
    openFiles->folders[7001] = "/home/me/turn";
    openFiles->open[7001] = {"/dev/pts/3"};
    openFiles->open[7100] = {at(path)};
    census->table = {{codex(7001), server}};

    LabRecording recording;
    // Sixteen samples, one per second: 0 to 5 see the turn open and 6 to 15 see it completed, so
    // the replay has ten seconds in which a second notice would show.
    for (int second = 0; second < 16; ++second) {
        if (second == 0 || second == 6) {
            // The modification time follows the fake clock. With the machine's real time the write
            // would not fit the recorded seconds.
            testing::setModificationTime(write(path, second == 0 ? inTurnText : ended), clocks.wallNow());
        }
        EvidenceSample sample = collect();
        ASSERT_EQ(sample.frame.agents.size(), 1u);
        EXPECT_EQ(sample.frame.agents.front().pid, 7001);
        // The frame is moved out of the sample, so the checks on it have to come first.
        recording.samples.push_back(LabSample{.frame = std::move(sample.frame), .verdicts = {}, .hold = std::nullopt,
                                              .ms = std::nullopt});
        clocks.advance(1);
    }
    const std::string report = LabNotices::report(recording);
    // The exact count matters: a second notice for the server, or a repeated one for the client,
    // would make it 2.
    EXPECT_TRUE(report.starts_with("Agent notifications in the replay: 1 fired")) << report;
    EXPECT_NE(report.find("finished fired pid 7001"), std::string::npos) << report;
}

TEST_F(CodexEvidenceTest, TheDesktopApplicationIsLiveForAnHourAfterARolloutWrite) {
    struct Case {
        double age;
        bool live;
    };
    // The limit is inclusive: a write exactly 3600 s old still counts as live and one second more
    // does not. All three ages are below the 7200 s since the process started, so that rule does
    // not interfere.
    for (const Case c : {Case{3599, true}, Case{3600, true}, Case{3601, false}}) {
        SCOPED_TRACE(c.age);
        restart();
        testing::setModificationTime(completed, fixtureNow - c.age);
        openFiles->open[7200] = {completed};
        census->table = {{codexDesktop(7200)}};
        const auto sample = collect();
        ASSERT_NE(agent(sample, 7200), nullptr);
        EXPECT_EQ(agent(sample, 7200)->agentID, "codex-desktop");
        EXPECT_EQ(agent(sample, 7200)->hasLiveSession, c.live);
    }
}

// Cursor ---------------------------------------------------------------------------------

class CursorEvidenceTest : public AgentFileEvidenceTest {
  protected:
    // Three different ages, 50, 100 and 200 s, let a test choose which transcripts count just by
    // setting the application's start between them.
    CursorEvidenceTest() {
        testing::setModificationTime(openTurn, fixtureNow - 100);
        testing::setModificationTime(ended, fixtureNow - 50);
        testing::setModificationTime(failed, fixtureNow - 200);
    }

    // A hook state file written under the hook agent name `agent` for `process`, one
    // session per (transcript id, state, time).
    void writeHooks(const ProcessInfoRow& process, const std::string& agent,
                    const std::vector<std::tuple<std::string, std::string, Date>>& sessions) {
        HookStateFile file;
        file.agent = agent;
        file.pid = process.pid;
        file.start = process.startTime;
        for (const auto& [id, state, when] : sessions) {
            // Filed under the key made from the id, since that is how a hook session is matched
            // with the transcript of the same id.
            HookStateFile::Session& session = file.sessions[HookStateFile::sessionKey(id)];
            session.state = state;
            session.event = "Event";
            session.at = when;
        }
        // Clears the folder first, so that exactly one hook file exists after each call and one
        // written earlier for another agent name cannot take part.
        std::filesystem::remove_all(dir / "hooks");
        std::filesystem::create_directories(dir / "hooks");
        std::ofstream(dir / "hooks" / (agent + "-" + std::to_string(process.pid) + ".json"))
            << *file.encode();
    }

    const std::string openTurnID = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    const std::string endedID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    const std::string openTurn =
        at(".cursor/projects/home-me-app/agent-transcripts/" + openTurnID + ".jsonl");
    // Transcripts come in two layouts, directly in agent-transcripts and, as here, in a folder
    // named by the same id; both have to be found.
    const std::string ended =
        at(".cursor/projects/home-me-web/agent-transcripts/" + endedID + "/" + endedID + ".jsonl");
    const std::string failed =
        at(".cursor/projects/empty-window/agent-transcripts/9b2d7c1a-0e3f-4a5b-8c6d-7e8f9a0b1c2d.jsonl");
};

TEST_F(CursorEvidenceTest, TranscriptsWrittenSinceTheApplicationStarted) {
    struct Case {
        const char* name;
        double appStarted; // seconds before the sample
        std::optional<StateReport> reported;
        std::optional<Date> newestWrite;
        std::optional<std::string> sessionName;
        std::set<std::string> watched;
    };
    // A start 7200 s ago lets all three transcripts count, 90 s leaves only the one written 50 s
    // ago, and 10 s leaves none. In the first case the name is "app", from the project with the
    // open turn, although the newest write is in "web"; the activity time still follows the newest
    // write.
    const Case cases[] = {
        {"one turn open",
         7200,
         stateReport(ReportedState::working, fixtureNow - 100, fixtureNow, Source::cursorTranscript,
                     "in a turn"),
         fixtureNow - 50,
         "app",
         {openTurn, ended, failed}},
        {"the open one was written before the start",
         90,
         stateReport(ReportedState::idle, fixtureNow - 50, fixtureNow, Source::cursorTranscript),
         fixtureNow - 50,
         "web",
         {ended}},
        {"nothing written since the start", 10, std::nullopt, std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        auto app = cursor(8000);
        app.startTime = fixtureNow - c.appStarted;
        census->table = {{app}};
        const auto sample = collect();
        const auto* evidence = agent(sample, 8000);
        EXPECT_EQ(evidence->reported, c.reported);
        EXPECT_EQ(evidence->fileActivityAt, c.newestWrite);
        // Each transcript that counts here is far less than an hour old, so being live comes down
        // to having one.
        EXPECT_EQ(evidence->hasLiveSession, c.newestWrite.has_value());
        const auto hint = sample.sessionHints.find(ProcessIdentity::of(app));
        EXPECT_EQ(hint == sample.sessionHints.end() ? std::nullopt : hint->second.name, c.sessionName);
        EXPECT_EQ(sample.watchedFiles, watched(c.watched));
    }

    // Only the failed turn: idle, failed, and no name for an empty window.
    restart();
    // Both are now 300 s old and the application started 250 s ago, so only the failed transcript,
    // at 200 s, is left.
    testing::setModificationTime(openTurn, fixtureNow - 300);
    testing::setModificationTime(ended, fixtureNow - 300);
    auto app = cursor(8000);
    app.startTime = fixtureNow - 250;
    census->table = {{app}};
    const auto sample = collect();
    EXPECT_EQ(agent(sample, 8000)->reported, stateReport(ReportedState::idle, fixtureNow - 200, fixtureNow,
                                                         Source::cursorTranscript, std::nullopt, false,
                                                         /*failed=*/true));
    EXPECT_FALSE(sample.sessionHints.contains(ProcessIdentity::of(app)));
}

TEST_F(CursorEvidenceTest, HookStopsEndOpenTurnsAndTranscriptEndsReachTheHookStep) {
    const auto app = cursor(8000);
    census->table = {{app}};
    // The open turn's session stopped 5 s after the transcript's last write; the ended
    // transcript's session still says working from before its turn ended.
    writeHooks(app, "cursor",
               {{openTurnID, "idle", fixtureNow - 95}, {endedID, "working", fixtureNow - 300}});
    const auto sample = collect();
    const auto* evidence = agent(sample, 8000);
    // With the open turn stopped at -95 by its hook and the other ended at -50 by its transcript,
    // no turn is open, and idle starts at the later of the two.
    EXPECT_EQ(evidence->reported,
              stateReport(ReportedState::idle, fixtureNow - 50, fixtureNow, Source::cursorTranscript));
    // The transcript's end at -50 is newer than the hook's "working" from -300 and replaces it.
    // Otherwise a hook that missed the stop would keep the application at work.
    EXPECT_EQ(evidence->hookState, ReportedState::idle);
    EXPECT_EQ(evidence->hookStateAt, fixtureNow - 50);
    EXPECT_TRUE(evidence->hookStateBySession);

    // A stop recorded by another agent's hooks ends nothing.
    restart();
    writeHooks(app, "claude", {{openTurnID, "idle", fixtureNow - 95}});
    // The same session id and time as before, but filed by Claude's hooks, so the transcript's
    // open turn stands.
    EXPECT_EQ(agent(collect(), 8000)->reported->state, ReportedState::working);
}

TEST_F(CursorEvidenceTest, TheListingIsKeptForFiveSecondsAndLivenessForAnHour) {
    const auto app = cursor(8000);
    census->table = {{app}};
    (void)collect();
    const std::string later = write(".cursor/projects/home-me-api/agent-transcripts/"
                                    "0f8fad5b-d9cb-469f-a165-70867728950e.jsonl",
                                    R"({"type":"turn_ended","status":"success"})"
                                    "\n");
    testing::setModificationTime(later, fixtureNow + 1);
    // The new transcript is not seen at 4.75 s, only when the listing is 5 s old and made again.
    clocks.advance(4.75);
    EXPECT_FALSE(collect().watchedFiles.contains(later));
    clocks.advance(0.25);
    EXPECT_TRUE(collect().watchedFiles.contains(later));

    // No turn open: live while the newest transcript write is at most an hour old.
    for (const auto& [age, live] : {std::pair{3600.0, true}, std::pair{3601.0, false}}) {
        SCOPED_TRACE(age);
        restart();
        // Removed so that its recent write does not count as the newest. On the second pass it is
        // already gone, which remove() accepts without an error.
        std::filesystem::remove(later);
        // Before the application's start, so these two no longer count and the ended transcript
        // alone decides.
        testing::setModificationTime(openTurn, started - 10);
        testing::setModificationTime(failed, started - 10);
        // Counted from the clock's present time, which has moved 5 s past fixtureNow; from
        // fixtureNow both ages would be 5 s too high.
        testing::setModificationTime(ended, clocks.wallNow() - age);
        const auto sample = collect();
        const auto* evidence = agent(sample, 8000);
        EXPECT_EQ(evidence->reported->state, ReportedState::idle);
        EXPECT_EQ(evidence->hasLiveSession, live);
    }
}

// Data files -----------------------------------------------------------------------------

TEST_F(AgentFileEvidenceTest, DatabaseWritesBetweenSamples) {
    const std::string wal = at(".local/share/opencode/opencode.db-wal");
    const std::string database = at(".local/share/opencode/opencode.db");
    // The log is newer than the database itself, and the newest of the two times is the one
    // reported.
    testing::setModificationTime(wal, fixtureNow - 20);
    testing::setModificationTime(database, fixtureNow - 40);
    const auto opencode = [](std::int32_t pid) {
        return row(pid, 1, {"opencode"}, "/usr/local/bin/opencode");
    };
    census->table = {{opencode(9001), opencode(9002)}};

    // The first sample has nothing to compare with.
    auto sample = collect();
    for (const std::int32_t pid : {9001, 9002}) {
        EXPECT_EQ(agent(sample, pid)->reported, std::nullopt);
        EXPECT_EQ(agent(sample, pid)->fileActivityAt, fixtureNow - 20);
        EXPECT_FALSE(agent(sample, pid)->hasLiveSession);
    }

    // Both the size and the time change, as they do when the database is written.
    std::ofstream(wal, std::ios::app) << std::string(128, 'w');
    testing::setModificationTime(wal, fixtureNow + 1);
    clocks.advance(2);
    sample = collect();
    // There is no start time, because a write between two samples shows that work goes on but not
    // when it began.
    const auto writing = stateReport(ReportedState::working, std::nullopt, fixtureNow + 2,
                                     Source::fileActivity, "writing session files");
    // If each process polled for itself, the first would use up the change and the second would
    // see nothing new.
    for (const std::int32_t pid : {9001, 9002}) { // one poll for both
        EXPECT_EQ(agent(sample, pid)->reported, writing);
        EXPECT_EQ(agent(sample, pid)->fileActivityAt, fixtureNow + 1);
    }

    clocks.advance(2);
    EXPECT_EQ(agent(collect(), 9001)->reported, std::nullopt); // not written since

    // Back after a sample without opencode: its first sample again compares with nothing.
    census->table = {{claude(6000)}};
    clocks.advance(2);
    (void)collect();
    // The reader goes with the last opencode process, and with it the state that later samples
    // would be compared with.
    EXPECT_EQ(collector().memorySizes().activityReaders, 0u);
    std::ofstream(wal, std::ios::app) << "more";
    // Written at + 7, between the samples at + 6 and + 8. A reader kept from before would report
    // this as work, but the new one has only its first look.
    testing::setModificationTime(wal, fixtureNow + 7);
    census->table = {{opencode(9001)}};
    clocks.advance(2);
    EXPECT_EQ(agent(collect(), 9001)->reported, std::nullopt);
}

TEST_F(AgentFileEvidenceTest, AntigravityIsLiveForAnHourAfterAConversationWrite) {
    // The content is no real database; only the file's name and time matter here. The text file
    // beside it carries the machine's real time and would spoil the expected activity time if it
    // were counted.
    const std::string conversation = write(".gemini/antigravity/conversations/a1.db", "db");
    (void)write(".gemini/antigravity/conversations/notes.txt", "not a database");
    // The desktop application is recognised by its language server inside Antigravity.app.
    const auto desktop = row(9100, 1, {"language_server"},
                             "/Applications/Antigravity.app/Contents/Resources/bin/language_server");
    const auto command = row(9200, 1, {"antigravity"}, "/usr/local/bin/antigravity");
    struct Case {
        double age;
        bool live;
    };
    for (const Case c : {Case{3599, true}, Case{3601, false}}) {
        SCOPED_TRACE(c.age);
        restart();
        testing::setModificationTime(conversation, fixtureNow - c.age);
        census->table = {{desktop, command}};
        const auto sample = collect();
        ASSERT_EQ(agent(sample, 9100)->agentID, "antigravity-desktop");
        EXPECT_EQ(agent(sample, 9100)->hasLiveSession, c.live);
        EXPECT_EQ(agent(sample, 9100)->fileActivityAt, fixtureNow - c.age);
        EXPECT_EQ(agent(sample, 9200)->agentID, "antigravity");
        EXPECT_FALSE(agent(sample, 9200)->hasLiveSession); // a command-line agent
        EXPECT_EQ(agent(sample, 9200)->fileActivityAt, fixtureNow - c.age);
    }
}

// Broken files ---------------------------------------------------------------------------

TEST_F(AgentFileEvidenceTest, FilesReplacedWhileSamplesReadThemGiveWholeReportsOrNone) {
    const std::string good = R"({"pid":4711,"status":"waiting"})";
    // Says busy where the good file says waiting, so accepting it despite its size would show as a
    // wrong state.
    const std::string oversized =
        R"({"pid":4711,"status":"busy","pad":")" + std::string(1'048'576, 'x') + "\"}";
    const std::string rollout = at(
        ".codex/sessions/2025/03/07/rollout-2025-03-07T10-00-00-0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl");
    // Read before the replacing starts, while the file is still whole.
    const std::string text = testing::readFile(rollout);
    openFiles->open[7001] = {rollout};
    census->table = {{claude(4711), codex(7001)}};

    (void)write(".claude/sessions/4711.json", good);
    // Of these four contents only the first is a usable session: the others are cut off, too large
    // or empty. Any report at all must therefore be the waiting one.
    Replacer session(home / ".claude/sessions/4711.json", {good, R"({"pid":4711,"sta)", oversized, ""});
    std::size_t firstTurnEnd = 0; // after the fifth line: the first turn, completed
    // Each pass moves just past the next line break, so after five the offset is where the sixth
    // line begins.
    for (int line = 0; line < 5; ++line)
        firstTurnEnd = text.find('\n', firstTurnEnd) + 1;
    // The shortened text ends with a completed turn, so idle is a fair answer as well. Working can
    // come only from the whole text, whose open turn began at 10:05:00.5, and a mix of two
    // versions would give another start.
    Replacer codexFile(rollout, {text, text.substr(0, firstTurnEnd), "", "\n\n{not json\n"});
    for (int i = 0; i < 200; ++i) {
        const auto sample = collect();
        const auto* claudeEvidence = agent(sample, 4711);
        ASSERT_NE(claudeEvidence, nullptr);
        // No report is fine, since the file may be unusable at the moment it is read.
        if (claudeEvidence->reported) {
            EXPECT_EQ(claudeEvidence->reported->state, ReportedState::waitingForUser);
        }
        const auto* codexEvidence = agent(sample, 7001);
        ASSERT_NE(codexEvidence, nullptr);
        if (codexEvidence->reported && codexEvidence->reported->state == ReportedState::working) {
            EXPECT_EQ(codexEvidence->reported->since, march7At1000 + 300.5);
        }
        // Moving the clock lets choices and listings run out during the loop, so they are also
        // renewed while the files change.
        clocks.advance(2);
    }
}

// What is kept between samples -----------------------------------------------------------

TEST_F(AgentFileEvidenceTest, MemoriesOfFilesAndProcessesGoWithTheAgents) {
    const auto app = cursor(8000);
    openFiles->folders[6000] = "/home/me/app";
    openFiles->folders[7002] = "/home/me/web";
    // One process for each kind of memory: 4711 has a session file and a job, 6000 has neither and
    // needs a transcript, and 7002 finds its rollout by folder.
    census->table = {
        {claude(4711), claude(6000), codex(7002), app, row(9001, 1, {"opencode"}, "/usr/bin/opencode")}};
    (void)collect();
    // A second sample, so that the sizes are those of memories that have lasted from one sample to
    // the next.
    clocks.advance(2);
    (void)collect();
    auto sizes = collector().memorySizes();
    EXPECT_EQ(sizes.sessionFiles, 1u);
    EXPECT_EQ(sizes.jobFiles, 1u);
    EXPECT_EQ(sizes.transcripts, 1u);
    // Only 6000 made a choice, because 4711's session file spares it the search for a transcript.
    EXPECT_EQ(sizes.transcriptChoices, 1u);
    EXPECT_EQ(sizes.rolloutTails, 1u);
    EXPECT_GE(sizes.rolloutCwds, 1u);
    // One for each Cursor transcript in the home.
    EXPECT_EQ(sizes.cursorTails, 3u);
    EXPECT_EQ(sizes.activityReaders, 1u);

    census->table = {{row(300, 1, {"vim"}, "/usr/bin/vim")}};
    clocks.advance(2);
    (void)collect();
    sizes = collector().memorySizes();
    sizes.rolloutCwds = 0; // kept with the day listing, not per process
    // All other sizes must be back to 0. The one entry left is for vim, as the match result is
    // kept for every process in the table, agent or not.
    EXPECT_EQ(sizes, (EvidenceCollector::MemorySizes{.matchCache = 1}));
}

} // namespace
} // namespace velkaro
