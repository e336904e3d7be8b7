/*
 * Checks how a hook event becomes a state file: first which ancestor process counts as the agent,
 * then what lands in that agent's file. The first test hands hand-made process chains straight to
 * agentProcess. The others use a fixture that calls record with a JSON payload and reads the
 * result back through HookStateFile. Files are named by agent and pid, so calls within one test
 * build on each other and their order matters.
 */
#include "Detection/Hooks/HookStateFile.hpp"
#include "Support/TempDir.hpp"
#include "VelkaroHook/HookCommand.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velkaro {
namespace {

using testing::readFile;
using testing::TempDir;

// Passed as the time of each event, so that tests can compare the stored time exactly. It lies
// 99.75 s after the default start time in process().
constexpr Date now = 1760000100;

// The parent pid is only filler: shell 900 gets parent 899 and yet stands right before claude 800
// in the chains. The order within the vector, nearest ancestor first, is what states the ancestry.
ProcessInfoRow process(std::int32_t pid, std::string executable, std::vector<std::string> arguments,
                       double start = 1760000000.25) {
    ProcessInfoRow row;
    row.pid = pid;
    row.ppid = pid - 1;
    row.startTime = start;
    row.executablePath = std::move(executable);
    row.arguments = std::move(arguments);
    return row;
}

const ProcessInfoRow shell = process(900, "/usr/bin/bash", {"bash", "-c", "hook"});
const ProcessInfoRow claude = process(800, "/usr/local/bin/claude", {"claude"});
// These two share the executable of claude 800 and differ only in pid and arguments, so the cases
// below can tell them apart only if the arguments are looked at.
const ProcessInfoRow claudeDaemon = process(801, "/usr/local/bin/claude", {"claude", "daemon", "run"});
const ProcessInfoRow claudeSpare = process(802, "/usr/local/bin/claude", {"claude", "--bg-spare"});
const ProcessInfoRow opencode = process(700, "/usr/local/bin/opencode", {"opencode"});
const ProcessInfoRow codexDesktop =
    process(600, "/Applications/Codex.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex",
            {"codex", "app-server"});
const ProcessInfoRow cursorDesktop = process(500, "/usr/share/cursor/cursor", {"/usr/share/cursor/cursor"});
const ProcessInfoRow cursorCLI = process(400, "/usr/local/bin/cursor-agent", {"cursor-agent"});

// Gives nullopt both when no row is an agent and when the deciding row is not one that hookAgent's
// events may be recorded for.
std::optional<std::int32_t> agentPid(const std::vector<ProcessInfoRow>& chain, const char* hookAgent) {
    const auto row = HookCommand::agentProcess(chain, hookAgent, AgentCatalog::standard());
    if (!row) return std::nullopt;
    return row->pid;
}

// The search stops at the first row that decides, even if the answer is nobody: in {shell,
// opencode, claude} the row 700 decides against "claude", and 800 further out is not considered.
// {claudeDaemon, claude} skips 801 and gives 800, while {claudeSpare, claude} stops at 802.
TEST(HookCommandRecord, AgentProcessIsTheNearestDecidingAncestor) {
    const struct {
        const char* name;
        std::vector<ProcessInfoRow> chain;
        const char* hookAgent;
        std::optional<std::int32_t> expected;
    } cases[] = {
        {"a shell between hook and agent is passed over", {shell, claude}, "claude", 800},
        {"the nearest agent is another one", {shell, opencode, claude}, "claude", std::nullopt},
        {"a helper is passed over", {claudeDaemon, claude}, "claude", 800},
        {"a maybe-session decides", {claudeSpare, claude}, "claude", 802},
        {"no agent at all", {shell}, "claude", std::nullopt},
        {"an empty chain", {}, "claude", std::nullopt},
        {"an agent without hooks", {shell, claude}, "gemini", std::nullopt},
        {"the Codex desktop application belongs to codex", {shell, codexDesktop}, "codex", 600},
        {"Cursor's hooks only under its desktop application", {shell, cursorDesktop}, "cursor", 500},
        {"not under Cursor's command-line agent", {shell, cursorCLI, cursorDesktop}, "cursor", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(agentPid(c.chain, c.hookAgent), c.expected);
    }
}

class HookCommandRecordFile : public ::testing::Test {
  protected:
    // True means the event was accepted, not that a file exists or changed: ending a session that
    // was never recorded also gives true, as does a stamped event that is held back.
    bool record(const std::string& event, std::string_view input, const ProcessInfoRow& agent = claude,
                const std::string& hookAgent = "claude", Date at = now) {
        // The shell goes in front of the agent, so each call also passes through the choice of the
        // agent process. Lock retries and boot time keep their defaults here.
        return HookCommand::record(hookAgent, event, input, {shell, agent}, hooks, at);
    }
    // For the defaults this is "claude-800.json". The start time is not part of the name, so a
    // later process with a reused pid meets the file of the earlier one.
    std::filesystem::path path(const ProcessInfoRow& agent = claude,
                               const std::string& hookAgent = "claude") const {
        return hooks / (hookAgent + "-" + std::to_string(agent.pid) + ".json");
    }
    // A missing file is a normal answer, nullopt. A file that exists but does not decode also
    // gives nullopt, but fails the test on the way.
    std::optional<HookStateFile> file(const ProcessInfoRow& agent = claude,
                                      const std::string& hookAgent = "claude") const {
        if (!std::filesystem::exists(path(agent, hookAgent))) return std::nullopt;
        auto decoded = HookStateFile::decode(readFile(path(agent, hookAgent)));
        EXPECT_TRUE(decoded);
        return decoded ? std::optional(*decoded) : std::nullopt;
    }
    // Looks only into the default claude file, and takes the key as stored, not the raw session
    // id. A missing file and a missing session look the same here.
    std::optional<std::string> state(const std::string& key) const {
        const auto f = file();
        if (!f || !f->sessions.contains(key)) return std::nullopt;
        return f->sessions.at(key).state;
    }

    // Must stay above hooks, which is built from it: members are initialized in the order of their
    // declaration.
    TempDir dir;
    std::filesystem::path hooks = dir / "hooks";
    const std::string abc = HookStateFile::sessionKey("abc");
};

TEST_F(HookCommandRecordFile, WritesTheRecordOfTheAgentProcess) {
    EXPECT_TRUE(record("UserPromptSubmit", R"({"session_id":"abc","prompt":"go"})"));
    const auto written = file();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->v, 1);
    EXPECT_EQ(written->agent, "claude");
    EXPECT_EQ(written->pid, claude.pid);
    // Exact comparison works because 1760000000.25 has an exact binary value; a fraction such as
    // 0.1 would not.
    EXPECT_EQ(written->start, claude.startTime);
    // Compares the whole session, so the three stamps must be empty as well.
    EXPECT_EQ(written->sessions.at(abc), (HookStateFile::Session{"working", "UserPromptSubmit", now,
                                                                 std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_TRUE(std::filesystem::exists(hooks / ".lock")); // the lock file stays
}

// A refused event must leave the disk untouched, so the decision has to come before the folder or
// lock is made. The presence of agent_id is what marks a subagent: the "Stop" case has it empty
// and is still refused. Completely empty input counts as session "none", whereas "garbage" records
// nothing.
TEST_F(HookCommandRecordFile, EventRulesAndSessionIds) {
    const struct {
        const char* name;
        const char* event;
        std::string input;
        bool recorded;
        const char* key; // the session then holding `state`
        std::optional<std::string> state;
    } cases[] = {
        {"unknown event", "Unheard", R"({"session_id":"abc"})", false, "", std::nullopt},
        {"ignored notification", "Notification", R"({"session_id":"abc","notification_type":"auth_success"})",
         false, "", std::nullopt},
        {"a permission prompt waits", "Notification",
         R"({"session_id":"abc","notification_type":"permission_prompt"})", true, "abc", "waiting"},
        {"a subagent's work counts", "PreToolUse", R"({"session_id":"abc","agent_id":"sub"})", true, "abc",
         "working"},
        {"a subagent's stop does not", "Stop", R"({"session_id":"abc","agent_id":""})", false, "",
         std::nullopt},
        {"a subagent's end does not", "SessionEnd", R"({"session_id":"abc","agent_id":"sub"})", false, "",
         std::nullopt},
        {"no session id: nothing", "Stop", R"({"hook_event_name":"Stop"})", false, "", std::nullopt},
        {"not JSON: nothing", "Stop", "garbage", false, "", std::nullopt},
        {"empty input: session none", "Stop", "", true, "none", "idle"},
        {"an empty id gives way", "PostToolUse", R"({"session_id":"","sessionId":"abc"})", true, "abc",
         "working"},
        {"conversation ids count", "Stop", R"({"conversation_id":"abc"})", true, "abc", "idle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a folder; one left by an earlier case would break the check
        // that a refused event creates none.
        std::filesystem::remove_all(hooks);
        EXPECT_EQ(record(c.event, c.input), c.recorded);
        if (!c.recorded) {
            EXPECT_FALSE(std::filesystem::exists(hooks)); // not even the folder or the lock
            continue;
        }
        // The session "none" is stored under that very word, while real ids go through sessionKey.
        const std::string key = std::string(c.key) == "none" ? "none" : HookStateFile::sessionKey(c.key);
        EXPECT_EQ(state(key), c.state);
    }
}

TEST_F(HookCommandRecordFile, EndingSessions) {
    // An end without any file leaves none.
    EXPECT_TRUE(record("SessionEnd", R"({"session_id":"abc"})"));
    EXPECT_FALSE(std::filesystem::exists(path()));

    // Two sessions now share the file: abc is working, and the empty input of "Stop" has made
    // "none" idle.
    ASSERT_TRUE(record("UserPromptSubmit", R"({"session_id":"abc"})"));
    ASSERT_TRUE(record("Stop", ""));
    // Without an id an end removes the session "none".
    EXPECT_TRUE(record("SessionEnd", R"({"reason":"exit"})"));
    // Only "none" is gone; abc must survive an end that names no session. For "Stop", by contrast,
    // JSON without an id records nothing at all.
    EXPECT_FALSE(state("none"));
    EXPECT_EQ(state(abc), "working");
    // Ending the last session removes the file.
    EXPECT_TRUE(record("SessionEnd", R"({"session_id":"abc"})"));
    EXPECT_FALSE(std::filesystem::exists(path()));
}

// Start times are compared with a tolerance: a difference of 2 ms means another process, whose
// sessions are dropped, while 0.9 ms still means the same one.
TEST_F(HookCommandRecordFile, AnEarlierProcessWithTheSamePidIsReplaced) {
    ProcessInfoRow earlier = claude;
    earlier.startTime -= 0.002;
    ASSERT_TRUE(record("UserPromptSubmit", R"({"session_id":"old"})", earlier));
    ASSERT_TRUE(record("UserPromptSubmit", R"({"session_id":"abc"})"));
    auto written = file();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->sessions.size(), 1u); // "old" went with the earlier process
    EXPECT_TRUE(written->sessions.contains(abc));
    EXPECT_EQ(written->start, claude.startTime);

    ProcessInfoRow almost = claude;
    almost.startTime -= 0.0009; // the same process, as far as start times go
    ASSERT_TRUE(record("UserPromptSubmit", R"({"session_id":"kept"})", almost));
    written = file();
    EXPECT_EQ(written->sessions.size(), 2u);
    // The start written first stays; the slightly different one of the second call does not
    // replace it, so small differences cannot add up over many events.
    EXPECT_EQ(written->start, claude.startTime);

    // Unreadable files and other versions are replaced too.
    for (const char* bad :
         {"{", R"({"v":2,"agent":"claude","pid":800,"start":1760000000.25,"sessions":{}})"}) {
        // The second text is well-formed and names the right agent, pid and start, so its version
        // alone must cause the replacement. A single session afterwards shows that nothing was
        // carried over.
        dir.write("hooks/claude-800.json", bad);
        ASSERT_TRUE(record("Stop", R"({"session_id":"abc"})"));
        EXPECT_EQ(file().value().sessions.size(), 1u);
    }
}

// With boot times known, a process is recognised by its start relative to boot. For claude that is
// 1760000000.25 - 1759990000.125 = 10000.125 s. Adding 7 to both values keeps the difference, so
// the sessions stay; adding 7 to the start alone gives 10007.125 s and a new record.
TEST_F(HookCommandRecordFile, ItsOwnRecordIsFoundAfterAWallClockStep) {
    constexpr double boot = 1759990000.125;
    // The boot time is the last parameter, so the default number of lock retries has to be spelled
    // out before it.
    const auto recordAt = [&](const ProcessInfoRow& agent, double agentBoot, const char* id) {
        const std::string input = std::string(R"({"session_id":")") + id + "\"}";
        return HookCommand::record("claude", "UserPromptSubmit", input, {shell, agent}, hooks, now,
                                   HookCommand::lockRetries, agentBoot);
    };
    ASSERT_TRUE(recordAt(claude, boot, "abc"));
    EXPECT_EQ(file().value().boot, boot);

    // Stepped 7 s ahead: the same time since boot, stated in the new boot time.
    ProcessInfoRow stepped = claude;
    stepped.startTime += 7;
    ASSERT_TRUE(recordAt(stepped, boot + 7, "later"));
    auto written = file().value();
    EXPECT_EQ(written.sessions.size(), 2u);
    EXPECT_EQ(written.start, stepped.startTime);
    EXPECT_EQ(written.boot, boot + 7);

    // Started 7 s later under the same boot time: another process with the same pid.
    ProcessInfoRow reused = stepped;
    reused.startTime += 7;
    ASSERT_TRUE(recordAt(reused, boot + 7, "new"));
    written = file().value();
    EXPECT_EQ(written.sessions.size(), 1u);
    EXPECT_TRUE(written.sessions.contains(HookStateFile::sessionKey("new")));
}

TEST_F(HookCommandRecordFile, StampsOnlyForStampedAgents) {
    const std::string payload = R"({"sessionID":"ses","ts":1760000000123,"seq":4,"inst":"p1"})";
    ASSERT_TRUE(record("session.busy", payload, opencode, "opencode"));
    const auto stamped = file(opencode, "opencode").value().sessions.begin()->second;
    EXPECT_EQ(stamped.ts, 1760000000123.0);
    EXPECT_EQ(stamped.seq, 4);
    EXPECT_EQ(stamped.inst, "p1");

    // The same three fields in a claude payload are not stored, although the event itself is.
    ASSERT_TRUE(record("UserPromptSubmit", R"({"session_id":"abc","ts":5,"seq":6,"inst":"x"})"));
    EXPECT_EQ(file().value().sessions.at(abc).seq, std::nullopt);

    // An older event of the same plug-in instance is held back but still rewrites the file.
    const auto before = readFile(path(opencode, "opencode"));
    // The ts is 77 higher than the stored one, but seq 3 is below 4: within one instance seq
    // decides and ts does not. The call still returns true.
    EXPECT_TRUE(record("session.idle", R"({"sessionID":"ses","ts":1760000000200,"seq":3,"inst":"p1"})",
                       opencode, "opencode"));
    EXPECT_EQ(readFile(path(opencode, "opencode")), before);
}

TEST_F(HookCommandRecordFile, ProcessesRecordingAtOnceKeepTheLatestStampUnderTheLock) {
    // Real processes, all at once, each waiting as long as it takes for the lock: the stamps
    // alone then decide, and the plug-in's last event wins whatever order they ran in.
    constexpr int writers = 32;
    std::vector<pid_t> children;
    for (int i = 0; i < writers; ++i) {
        // Both ts and seq grow with i, so the last child started, with seq 31, carries the newest
        // stamp.
        const std::string payload = R"({"sessionID":"ses","ts":)" + std::to_string(1760000000000 + i) +
                                    R"(,"seq":)" + std::to_string(i) + R"(,"inst":"p1"})";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, which runs no destructors or exit handlers, so it
        // neither tears down the fixture it shares with the parent nor goes on with the test run.
        // Its exit code carries the result of record.
        if (child == 0) {
            const bool written = HookCommand::record("opencode", "session.busy", payload, {opencode}, hooks,
                                                     now, /*retries=*/1'000'000);
            ::_exit(written ? 0 : 1);
        }
        children.push_back(child);
    }
    // Waiting in starting order is fine: a child that ends earlier keeps its status until it is
    // waited for.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto written = file(opencode, "opencode");
    ASSERT_TRUE(written);
    // Without the lock, a writer that had read the file before child 31 wrote it could put an
    // older stamp back.
    EXPECT_EQ(written->sessions.begin()->second.seq, writers - 1);
}

} // namespace
} // namespace velkaro
