/*
 * Checks how samples of the process table become frames of agent evidence. The fixture holds fakes
 * for the table, the sleep assertions, the power state and the clocks; a test changes them in
 * place and calls collect(), which builds the collector on first use. The collector remembers
 * rows, CPU windows and parsed files from one sample to the next, so the order of samples and
 * clock steps matters, and collector_ is reset to begin without that memory. The tests at the end
 * replace the fakes with a made-up procfs and with real terminal devices.
 */
#include "Detection/EvidenceCollector.hpp"

#include "Detection/CollectorFakes.hpp"
#include "Support/ProcFixture.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkaro {
namespace {

using testing::FakeAssertions;
using testing::FakeCensus;
using testing::FakeOpenFiles;
using testing::FakePower;

// Start times are counted from here, and the fixture's clocks begin 10000 s later, so processes
// with the small pids used below have all started in the past.
constexpr double bootTime = 1'759'990'000.0;

// The start time follows from the pid, so building the row again for a later sample gives the same
// process identity with only the CPU time changed. That time is the total since the start of the
// process, not the use since the last sample.
ProcessInfoRow row(std::int32_t pid, std::int32_t ppid, std::vector<std::string> arguments,
                   std::string executable, double cpu = 0) {
    ProcessInfoRow result;
    result.pid = pid;
    result.ppid = ppid;
    result.startTime = bootTime + pid; // one start time per pid, as the census would report
    result.executablePath = std::move(executable);
    result.arguments = std::move(arguments);
    result.cpuTime = cpu;
    return result;
}

ProcessInfoRow claude(std::int32_t pid, std::int32_t ppid = 1, double cpu = 0) {
    return row(pid, ppid, {"claude"}, "/home/u/.local/bin/claude", cpu);
}
// No agent by itself: it counts as a child command when its parent belongs to an agent's instance.
ProcessInfoRow shell(std::int32_t pid, std::int32_t ppid, double cpu = 0) {
    return row(pid, ppid, {"bash", "-c", "make test"}, "/usr/bin/bash", cpu);
}

// The sources share the fakes with the fixture, so a new table or power reading shows in the next
// sample. A test that changes the sources themselves does so before its first sample or resets
// collector_ afterwards.
class EvidenceCollectorTest : public ::testing::Test {
  protected:
    EvidenceCollectorTest() {
        sources.census = census;
        sources.assertions = assertions;
        sources.power = power;
        sources.openFiles = std::make_shared<FakeOpenFiles>();
        sources.catalog = AgentCatalog::standard();
        // An empty home: the agents' own files give nothing here.
        sources.claudeSessions = ClaudeSessionStateReader::forHome(dir / "home");
        sources.claudeJobs = ClaudeJobStateReader::forHome(dir / "home");
        sources.claudeProjects = dir / "home/.claude/projects";
        sources.codexRollouts = CodexRolloutReader::forHome(dir / "home");
        sources.cursorTranscripts = CursorTranscriptReader::forHome(dir / "home");
        sources.hookDirectory = dir / "hooks";
        sources.claudeSettings = dir / "claude-settings.json";
        // The clocks are read through the fixture at each call, so advancing them takes effect on
        // a collector that already exists.
        sources.now = [this] { return clocks.wallNow(); };
        sources.awakeSeconds = [this] { return clocks.awakeNow(); };
    }

    // Built late so that a test can still change the sources first. After collector_.reset() the
    // next call starts without any earlier sample.
    EvidenceCollector& collector() {
        if (!collector_) collector_.emplace(sources);
        return *collector_;
    }
    EvidenceSample collect(const std::vector<std::string>& names = {}) { return collector().collect(names); }

    // The result points into the given sample, or is null if no agent has the pid. With
    // agent(collect(), pid) the sample is a temporary, so the pointer may be used only within that
    // same statement.
    const AgentEvidence* agent(const EvidenceSample& sample, std::int32_t pid) {
        for (const auto& evidence : sample.frame.agents)
            if (evidence.pid == pid) return &evidence;
        return nullptr;
    }

    // Writes a hook state file as the hook command would, for a row of the table.
    std::string writeHook(const std::string& agent, const ProcessInfoRow& process, const std::string& state,
                          Date at) {
        HookStateFile file;
        file.agent = agent;
        file.pid = process.pid;
        // The start time goes into the file along with the pid, because a pid alone can be reused
        // by a later process.
        file.start = process.startTime;
        // Evidence that comes from a file with this session key has hookStateBySession false, as
        // the test of the hook states checks.
        HookStateFile::Session& session = file.sessions["none"];
        session.state = state;
        session.event = "Event";
        session.at = at;
        const auto path = dir / "hooks" / (agent + "-" + std::to_string(process.pid) + ".json");
        // A test may write its hook file before the first sample, when the collector has not yet
        // made the folder.
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a sample can read it.
        std::ofstream(path, std::ios::trunc) << *file.encode();
        return path.string();
    }

    testing::TempDir dir;
    // Wall time and awake seconds start at different values, so a sample that mixes them up fails.
    FakeClocks clocks{bootTime + 10'000, 5000};
    std::shared_ptr<FakeCensus> census = std::make_shared<FakeCensus>();
    std::shared_ptr<FakeAssertions> assertions = std::make_shared<FakeAssertions>();
    std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
    EvidenceCollector::Sources sources;
    // Declared last and therefore destroyed first, while the clocks and the directory it works
    // with still exist.
    std::optional<EvidenceCollector> collector_;
};

TEST_F(EvidenceCollectorTest, FramesHoldOneEvidencePerInstanceWithTheContext) {
    // The daemon 101 is a child of 100 and part of its instance, so the two rows give one
    // evidence, under the pid of the root. "vim" is no agent and must leave no trace in the frame.
    census->table = {{claude(100), row(101, 100, {"claude", "daemon", "run"}, "/home/u/.local/bin/claude"),
                      row(200, 1, {"vim"}, "/usr/bin/vim")}};
    power->reading = {
        .onBattery = true, .batteryPercent = 42, .charging = false, .lidClosed = true, .thermalState = 2};

    const EvidenceSample sample = collect();

    ASSERT_EQ(sample.frame.agents.size(), 1u);
    const AgentEvidence& evidence = sample.frame.agents[0];
    EXPECT_EQ(evidence.agentID, "claude");
    EXPECT_EQ(evidence.displayName, "Claude Code");
    EXPECT_EQ(evidence.level, AgentDefinition::Level::state);
    EXPECT_EQ(evidence.role, AgentRole::session);
    EXPECT_EQ(evidence.identity(), ProcessIdentity::of(claude(100)));
    EXPECT_EQ(sample.frame.at, clocks.wallNow());
    EXPECT_EQ(sample.frame.awake, clocks.awakeNow());
    EXPECT_EQ(sample.frame.context, (FrameContext{.onBattery = true,
                                                  .batteryPercent = 42,
                                                  .lidClosed = true,
                                                  .thermalState = 2,
                                                  .remoteAccessDetected = false,
                                                  .charging = false}));
    EXPECT_EQ(sample.roots, (std::set<ProcessIdentity>{ProcessIdentity::of(claude(100))}));
    EXPECT_EQ(census->counted, (std::set<std::int32_t>{100, 101})); // the agents' rows only
    EXPECT_EQ(sample.watchedFiles, (std::set<std::string>{(dir / "hooks").string()}));
    EXPECT_TRUE(sample.sessionHints.empty()); // no terminal, no session name
    EXPECT_GE(sample.cost, 0);
    // Nothing in the fixture makes this folder, so taking the sample did, with access for its
    // owner alone.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "hooks"));
    EXPECT_EQ(std::filesystem::status(dir / "hooks").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST_F(EvidenceCollectorTest, AssertionsAreAskedOnlyWithAgentsAndCursorCountsOnlyItsRoot) {
    census->table = {{row(200, 1, {"vim"}, "/usr/bin/vim")}};
    (void)collect();
    EXPECT_EQ(assertions->calls, 0);

    const auto cursorRoot = row(300, 1, {"/usr/share/cursor/cursor"}, "/usr/share/cursor/cursor");
    const auto cursorHelper =
        row(301, 300, {"/usr/share/cursor/cursor", "--type=utility"}, "/usr/share/cursor/cursor");
    census->table = {{claude(100), shell(101, 100), cursorRoot, cursorHelper}};
    assertions->pids = {101, 301};
    const auto sample = collect();
    // One call for two agents: the assertions are read once per sample and then shared out.
    EXPECT_EQ(assertions->calls, 1);
    ASSERT_NE(agent(sample, 100), nullptr);
    ASSERT_NE(agent(sample, 300), nullptr);
    EXPECT_TRUE(agent(sample, 100)->ownsSleepAssertion);  // any process of the instance
    EXPECT_FALSE(agent(sample, 300)->ownsSleepAssertion); // Cursor: its root only
    assertions->pids = {300};
    EXPECT_TRUE(agent(collect(), 300)->ownsSleepAssertion);
}

TEST_F(EvidenceCollectorTest, ChildCommandsAndTheirBusyWindows) {
    // Claude with a shell running make, and a sub-agent started by Claude.
    double shellCPU = 0.5;
    double makeCPU = 0;
    // Captures the CPU totals by reference, so each call builds a table with their values at that
    // moment.
    const auto table = [&](bool withShell) {
        std::vector<ProcessInfoRow> rows{claude(100, 1, 3.0),
                                         row(103, 100, {"claude", "-p", "x"}, "/home/u/.local/bin/claude")};
        if (withShell) {
            rows.push_back(shell(101, 100, shellCPU));
            rows.push_back(row(102, 101, {"make", "test"}, "/usr/bin/make", makeCPU));
            rows.push_back(row(104, 103, {"rg", "x"}, "/usr/bin/rg", 1.0)); // the sub-agent's own command
        }
        return rows;
    };

    census->table = table(true);
    auto sample = collect();
    auto* evidence = agent(sample, 100);
    ASSERT_NE(evidence, nullptr);
    // The first sample counts commands but measures nothing.
    EXPECT_EQ(evidence->childCommands, 2); // the shell, and the sub-agent's rg
    EXPECT_EQ(evidence->busyChildCommands, 0);
    EXPECT_EQ(evidence->sampleInterval, 0);
    EXPECT_EQ(evidence->subtreeCPUSeconds, 0);
    // Unset and not 0, because with no earlier sample the amount written is unknown. From the
    // second sample on it is a real 0.
    EXPECT_FALSE(evidence->logicalWriteBytes);

    struct Step {
        double shellUse; // CPU seconds each of the shell and make use per 2 s
        // At most one of the two child commands gets busy: make's use counts towards the shell
        // that started it, and the total of rg never changes.
        std::int64_t busy;
    };
    // With 0.05 each, the shell and make add 0.1 CPU seconds per step. Three samples thus hold 0.3
    // s over 6 s, or 5 %, well above the limit of 1 %, so the early zeros come from the lack of an
    // earlier half and not from too little use.
    const Step steps[] = {
        {0.05, 0}, // t+2: one recent sample, nothing earlier
        {0.05, 0}, // t+4
        {0.05, 0}, // t+6: samples at 2, 4, 6: all within the last 5 s
        {0.05, 1}, // t+8: the sample of t+2 is now 6 s old: busy in both halves
        {0.05, 1}, // t+10: the sample of t+2 left the window
        {0.0, 1},  // t+12: the recent 0.2 CPU seconds over 6 s stay above 1 %
        {0.0, 1},  // t+14: 0.1 over 6 s still is
        {0.0, 0},  // t+16: three idle samples
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        clocks.advance(2);
        shellCPU += step.shellUse;
        makeCPU += step.shellUse;
        census->table = table(true);
        sample = collect();
        evidence = agent(sample, 100);
        ASSERT_NE(evidence, nullptr);
        EXPECT_EQ(evidence->sampleInterval, 2);
        EXPECT_EQ(evidence->childCommands, 2);
        EXPECT_EQ(evidence->busyChildCommands, step.busy);
        // Twice the step's use, because the shell and make both grow by it while the other rows
        // keep their totals. The tolerance takes up the rounding of the repeated additions.
        EXPECT_NEAR(evidence->subtreeCPUSeconds, 2 * step.shellUse, 1e-9); // rows of the whole instance
        EXPECT_EQ(evidence->logicalWriteBytes, 0u);
    }

    // The commands exit: their windows go.
    clocks.advance(2);
    census->table = table(false);
    // The sample is stored within the call because the pointer leads into it and is used again on
    // the next line.
    evidence = agent(sample = collect(), 100);
    EXPECT_EQ(evidence->childCommands, 0);
    EXPECT_EQ(collector().memorySizes().childWindows, 0u);
}

TEST_F(EvidenceCollectorTest, AGapDropsTheWindowsAndMeasuresNothing) {
    double cpu = 0;
    const auto table = [&] { return std::vector<ProcessInfoRow>{claude(100), shell(101, 100, cpu)}; };
    census->table = table();
    (void)collect();
    std::int64_t busy = 0;
    // Four steps of 2 s are the fewest after which a command can be busy, as the steps in the test
    // before show.
    for (int i = 0; i < 4; ++i) {
        clocks.advance(2);
        cpu += 0.1;
        census->table = table();
        busy = agent(collect(), 100)->busyChildCommands;
    }
    // Makes sure there is a filled window to lose; otherwise the checks after the gap would prove
    // nothing.
    ASSERT_EQ(busy, 1);

    // The shell's total grows by 0.1 s as in the steps before, but after the sleep this is not
    // measured against the old sample. The command is still counted, since that needs only the
    // present table.
    clocks.sleep(600);
    clocks.advance(2);
    cpu += 0.1;
    census->table = table();
    const auto sample = collect();
    EXPECT_EQ(agent(sample, 100)->sampleInterval, 0);
    EXPECT_EQ(agent(sample, 100)->subtreeCPUSeconds, 0);
    EXPECT_EQ(agent(sample, 100)->busyChildCommands, 0);
    EXPECT_EQ(agent(sample, 100)->childCommands, 1);
    EXPECT_EQ(collector().memorySizes().childWindows, 0u);
}

TEST_F(EvidenceCollectorTest, AnUnreadableTableRepeatsTheLastSampleForThirtySeconds) {
    struct Case {
        const char* name;
        double asleep;
        double awake;
        bool carried;
    };
    // The limit is 30 s, still carried at exactly 30, and it counts only time awake: an hour
    // asleep plus 10 s awake stays within it.
    const Case cases[] = {
        {"20 s awake", 0, 20, true},
        {"30 s awake", 0, 30, true},
        {"31 s awake", 0, 31, false},
        {"a long sleep and 10 s awake", 3600, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a collector of its own, or it could repeat the last sample of the case
        // before.
        collector_.reset();
        census->table = {{claude(100, 1, 1.0), shell(101, 100)}};
        (void)collect();
        clocks.advance(2);
        census->table = {{claude(100, 1, 1.5), shell(101, 100)}};
        // The use is 1.5 - 1.0 = 0.5 s. It must be there before the table becomes unreadable, so
        // that the zero in the repeated sample is known to have been cleared.
        ASSERT_EQ(agent(collect(), 100)->subtreeCPUSeconds, 0.5);

        // An empty optional is a table that could not be read, which is not the same as a table
        // without agents.
        census->table.reset();
        clocks.sleep(c.asleep);
        clocks.advance(c.awake);
        // Flipped so that the context must come from a new reading; a context repeated with the
        // agents would still hold the old value.
        power->reading.onBattery = !power->reading.onBattery;
        const auto sample = collect();
        EXPECT_EQ(sample.frame.at, clocks.wallNow());
        EXPECT_EQ(sample.frame.awake, clocks.awakeNow());
        EXPECT_EQ(sample.frame.context.onBattery, power->reading.onBattery);
        if (c.carried) {
            ASSERT_EQ(sample.frame.agents.size(), 1u);
            // Repeating the 0.5 s would count the same CPU use twice, so measured values are
            // cleared while counts such as childCommands stay.
            EXPECT_EQ(sample.frame.agents[0].subtreeCPUSeconds, 0);
            EXPECT_EQ(sample.frame.agents[0].sampleInterval, 0);
            EXPECT_FALSE(sample.frame.agents[0].logicalWriteBytes);
            EXPECT_EQ(sample.frame.agents[0].childCommands, 1);
            EXPECT_EQ(sample.roots.size(), 1u);
        } else {
            EXPECT_TRUE(sample.frame.agents.empty());
            EXPECT_TRUE(sample.roots.empty());
        }
    }

    // Never readable: a sample without agents.
    collector_.reset();
    const auto empty = collect();
    EXPECT_TRUE(empty.frame.agents.empty());
    EXPECT_EQ(empty.frame.at, clocks.wallNow());
}

TEST_F(EvidenceCollectorTest, CarriedSamplesAreMeasuredFromTheLastReadableTable) {
    census->table = {{claude(100, 1, 1.0)}};
    (void)collect();
    census->table.reset();
    // Each repeat must itself leave the starting point alone; if it counted as a new sample, the
    // agents would be carried on without end.
    for (int i = 0; i < 3; ++i) {
        clocks.advance(10); // 10, 20, 30 s after the readable sample
        ASSERT_EQ(collect().frame.agents.size(), 1u) << i;
    }
    clocks.advance(10); // 40 s: the window is measured from the table, not the last repeat
    EXPECT_TRUE(collect().frame.agents.empty());
}

TEST_F(EvidenceCollectorTest, HookStatesOfTheInstancesOwnAgentProcesses) {
    const Date now = clocks.wallNow();
    const auto root = claude(100);
    const auto subAgent = row(102, 100, {"claude", "-p", "x"}, "/home/u/.local/bin/claude");
    const auto helper = row(101, 100, {"claude", "daemon", "run"}, "/home/u/.local/bin/claude");
    const auto gemini = row(200, 1, {"gemini"}, "/usr/bin/gemini");
    const auto codex = row(300, 1, {"codex"}, "/usr/bin/codex");
    census->table = {{root, helper, subAgent, gemini, codex}};

    // Two files count for the instance: the root's, idle 30 s ago, and the sub-agent's, working 10
    // s ago. The evidence takes the later one together with its time. The three files after them
    // are more recent still, so that wrongly using one would show.
    const auto rootFile = writeHook("claude", root, "idle", now - 30);
    const auto subAgentFile = writeHook("claude", subAgent, "working", now - 10);
    (void)writeHook("claude", helper, "waiting", now - 1); // a helper's file: ignored
    (void)writeHook("claude", gemini, "working", now - 1); // gemini has no hooks
    (void)writeHook("claude", codex, "working", now - 1);  // written under another agent's name

    const auto sample = collect();
    const auto* claudeEvidence = agent(sample, 100);
    ASSERT_NE(claudeEvidence, nullptr);
    EXPECT_EQ(claudeEvidence->hookState, ReportedState::working);
    EXPECT_EQ(claudeEvidence->hookStateAt, now - 10);
    EXPECT_FALSE(claudeEvidence->hookStateBySession);
    EXPECT_FALSE(agent(sample, 200)->hookState);
    EXPECT_FALSE(agent(sample, 300)->hookState);
    // Besides the folder, just the files that counted are watched, not those of the helper or of
    // other agents.
    EXPECT_EQ(sample.watchedFiles, (std::set<std::string>{(dir / "hooks").string(), rootFile, subAgentFile}));

    // Without a hook folder nothing is read or watched.
    sources.hookDirectory.reset();
    // The collector was built from the earlier sources, so a new one has to be made for the change
    // to apply.
    collector_.reset();
    const auto without = collect();
    EXPECT_FALSE(agent(without, 100)->hookState);
    EXPECT_TRUE(without.watchedFiles.empty());
}

TEST_F(EvidenceCollectorTest, HookFilesWrittenAfterAClockStepStillMatch) {
    // The hook computed the start time from a boot time 5 s later than the census's.
    auto shifted = claude(100);
    // The start time ties a hook file to its process, and here the two differ by 5 s. The shift
    // set below is the same 5 s, which lets the file match its row again.
    shifted.startTime += 5;
    (void)writeHook("claude", shifted, "working", clocks.wallNow());
    census->table = {{claude(100)}};
    sources.bootTimeShift = [] { return 5.0; };
    EXPECT_EQ(agent(collect(), 100)->hookState, ReportedState::working);
}

TEST_F(EvidenceCollectorTest, AnUnreadableTableDeletesNoHookStateFiles) {
    const auto root = claude(100);
    const auto file = writeHook("claude", root, "working", clocks.wallNow() - 60);
    // Old enough that its age would allow deletion, so only the unreadable table can be what keeps
    // it.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 800);
    std::filesystem::last_write_time(file, old); // long past the reader's grace time
    census->table.reset();
    (void)collect();
    // Without a table nobody knows whether the agent still runs, and deleting its file could lose
    // the state of a live one.
    EXPECT_TRUE(std::filesystem::exists(file));

    // Read while the agent runs, then past the time the last sample may be repeated: the
    // file stays, and its parse is forgotten with the agent.
    census->table = {{root}};
    (void)collect();
    EXPECT_EQ(collector().memorySizes().hookFiles, 1u);
    census->table.reset();
    clocks.advance(31);
    EXPECT_TRUE(collect().frame.agents.empty());
    EXPECT_TRUE(std::filesystem::exists(file));
    // Forgetting and deleting follow different rules: memory is dropped once the last sample is
    // too old, but a file goes only when a readable table shows that its process is gone.
    EXPECT_EQ(collector().memorySizes(), (EvidenceCollector::MemorySizes{}));

    census->table = {{row(200, 1, {"vim"}, "/usr/bin/vim")}}; // a table without the agent
    (void)collect();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(EvidenceCollectorTest, ClaudeRemoteControlFromSessionsAndSettings) {
    const auto settings = dir / "claude-settings.json";
    auto inTerminal = claude(100);
    // A terminal number is what makes this a session in a terminal; the detached one keeps the
    // row's default and counts as having none.
    inTerminal.tty = 34816;
    const auto detached = claude(110);
    const auto helper = row(101, 100, {"claude", "daemon", "run"}, "/home/u/.local/bin/claude");

    struct Case {
        const char* name;
        std::vector<ProcessInfoRow> rows;
        std::optional<std::string> settingsText; // none: no file
        bool expected;
    };
    // The start-up setting needs a session in a terminal, for which a helper does not do, and
    // disableRemoteControl overrides it. The remote-control command counts by itself, even with no
    // settings file and no terminal.
    const Case cases[] = {
        {"at start-up, a session in a terminal",
         {inTerminal, helper},
         R"({"remoteControlAtStartup": true})",
         true},
        {"at start-up, no session in a terminal", {detached}, R"({"remoteControlAtStartup": true})", false},
        {"disabled",
         {inTerminal},
         R"({"remoteControlAtStartup": true, "disableRemoteControl": true})",
         false},
        {"no settings file", {inTerminal}, std::nullopt, false},
        {"not JSON", {inTerminal}, "{remote", false},
        {"only a helper", {helper}, R"({"remoteControlAtStartup": true})", false},
        {"the remote-control command",
         {row(120, 1, {"claude", "remote-control"}, "/home/u/.local/bin/claude")},
         std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first, so that a case without text really runs with no file and not with the one
        // left by the case before.
        std::filesystem::remove(settings);
        if (c.settingsText) std::ofstream(settings) << *c.settingsText;
        census->table = c.rows;
        // One collector serves all the cases, so settings parsed for an earlier case must not leak
        // into this one.
        EXPECT_EQ(collect().frame.context.remoteAccessDetected, c.expected);
    }

    // A rewritten file applies from the next sample; the probe overrides everything.
    census->table = {{inTerminal}};
    std::ofstream(settings, std::ios::trunc) << R"({"remoteControlAtStartup": false})";
    EXPECT_FALSE(collect().frame.context.remoteAccessDetected);
    std::ofstream(settings, std::ios::trunc) << R"({"remoteControlAtStartup": true})";
    EXPECT_TRUE(collect().frame.context.remoteAccessDetected);
    census->table = {{detached}};
    // The detached session alone would give false, so the true below can only come from the probe.
    collector().remoteAccessProbe = [] { return true; };
    EXPECT_TRUE(collect().frame.context.remoteAccessDetected);
}

TEST_F(EvidenceCollectorTest, UserAgentNamesAndForgettingWhatTheSampleDidNotUse) {
    auto terminalRoot = claude(100);
    terminalRoot.tty = 34816;
    census->table = {{terminalRoot, shell(101, 100), row(200, 1, {"mytool", "--watch"}, "/opt/mytool")}};
    std::ofstream(dir / "claude-settings.json") << "{}";
    const auto hookFile = writeHook("claude", terminalRoot, "working", clocks.wallNow());

    // The names belong to a single call: the same rows give one agent without them and two with
    // "mytool", whose id gets the prefix "user:".
    EXPECT_EQ(collect().frame.agents.size(), 1u);
    const auto named = collect({"mytool"});
    ASSERT_EQ(named.frame.agents.size(), 2u);
    EXPECT_EQ(named.frame.agents[1].agentID, "user:mytool");
    EXPECT_EQ(named.frame.agents[1].level, AgentDefinition::Level::generic);

    // A child window is filled only when there is time between two samples, so the clock moves
    // before the sizes are looked at.
    clocks.advance(2);
    (void)collect({"mytool"});
    // The table has three rows, and a match and a previous row are kept for each. The single child
    // window is the shell's.
    auto sizes = collector().memorySizes();
    EXPECT_EQ(sizes.matchCache, 3u);
    EXPECT_EQ(sizes.previousRows, 3u);
    EXPECT_EQ(sizes.childWindows, 1u);
    EXPECT_EQ(sizes.hookFiles, 1u);
    EXPECT_EQ(sizes.claudeSettingsFiles, 1u);

    // Every agent gone, its hook file removed: nothing of them is kept.
    std::filesystem::remove(hookFile);
    census->table = {{row(300, 1, {"vim"}, "/usr/bin/vim")}};
    clocks.advance(2);
    (void)collect({"mytool"});
    sizes = collector().memorySizes();
    // The one entry left is for "vim": matches are remembered for processes that are no agents
    // too, while previous rows are not.
    EXPECT_EQ(sizes, (EvidenceCollector::MemorySizes{.matchCache = 1}));
}

TEST_F(EvidenceCollectorTest, BusyNeedsOnePercentOverSomeTime) {
    using S = EvidenceCollector::CPUSample;
    EXPECT_FALSE(EvidenceCollector::isBusy({}));
    EXPECT_FALSE(EvidenceCollector::isBusy({S{.at = 0, .cpuSeconds = 5, .interval = 0}}));
    // The limit itself counts as busy: 0.02 s over 2 s is exactly 1 %, and 0.019 s is 0.95 %.
    // Several samples are added up first, so below 0.04 s over 4 s is 1 % again although the
    // second sample is idle.
    EXPECT_TRUE(EvidenceCollector::isBusy({S{.at = 0, .cpuSeconds = 0.02, .interval = 2}}));
    EXPECT_FALSE(EvidenceCollector::isBusy({S{.at = 0, .cpuSeconds = 0.019, .interval = 2}}));
    EXPECT_TRUE(EvidenceCollector::isBusy(
        {S{.at = 0, .cpuSeconds = 0.04, .interval = 2}, S{.at = 2, .cpuSeconds = 0, .interval = 2}}));
}

// Runs the collector on the system's own readers, with their roots pointed at a test directory so
// that the machine's processes, battery and home do not matter.
TEST(EvidenceCollectorSources, SystemSourcesReadTheGivenRoots) {
    const std::filesystem::path fixtures = VELKARO_FIXTURES;
    testing::TempDir dir;
    const testing::ProcFixture proc(dir / "proc", /*bootTime=*/1'700'000'000);
    const auto process = [](std::int32_t pid, std::string name, std::string executable) {
        testing::FakeProcess fake;
        fake.pid = pid;
        fake.name = name;
        fake.arguments = {name};
        fake.executable = std::move(executable);
        return fake;
    };
    proc.add(process(4242, "claude", "/home/u/.local/bin/claude"));
    proc.add(process(4300, "vim", "/usr/bin/vim"));
    // Merged into the same tree as the made-up processes, because a single procfs root supplies
    // both the processes and the state of the lid.
    std::filesystem::copy(fixtures / "proc" / "lid-closed", dir / "proc",
                          std::filesystem::copy_options::recursive);

    EvidenceCollector::Sources::SystemRoots roots;
    roots.procfs = dir / "proc";
    roots.sysfs = fixtures / "sysfs" / "battery-57";
    // No socket exists at this path, so the result does not depend on a message bus running on the
    // machine.
    roots.busAddress = "unix:path=/nonexistent/velkaro-test-bus";
    const auto home = dir / "home";
    // Only HOME has a value and any other variable reads as unset, so the paths expected below,
    // such as .local/share for the hooks, follow from the home directory alone.
    roots.environment = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return home.string();
        return std::nullopt;
    };
    const auto sources = EvidenceCollector::Sources::system(roots);
    EXPECT_EQ(sources.claudeSettings, home / ".claude" / "settings.json");
    EXPECT_EQ(sources.claudeSessions.sessionsDirectory, home / ".claude/sessions");
    EXPECT_EQ(sources.claudeJobs.jobsDirectory, home / ".claude/jobs");
    EXPECT_EQ(sources.claudeProjects, home / ".claude/projects");
    EXPECT_EQ(sources.codexRollouts.sessionsDirectory, home / ".codex/sessions");
    EXPECT_EQ(sources.cursorTranscripts.projectsDirectory, home / ".cursor/projects");
    EXPECT_EQ(sources.rolloutSearchBudget, 8'388'608u);
    // Both antigravity ids read the same target, so the desktop and the other entry look at the
    // same files.
    EXPECT_EQ(sources.fileActivityTargets, (std::map<std::string, FileActivityReader::Target>{
                                               {"opencode", FileActivityReader::opencode(home)},
                                               {"antigravity-desktop", FileActivityReader::antigravity(home)},
                                               {"antigravity", FileActivityReader::antigravity(home)}}));
    const auto hooks = home / ".local" / "share" / "com.velkaro.app" / "hooks";
    EXPECT_EQ(sources.hookDirectory, hooks);

    EvidenceCollector collector(sources);
    // The system's clock runs on during the test, so the time of the sample can only be bounded
    // from below.
    const Date before = SystemClocks::shared().wallNow();
    const auto sample = collector.collect({});
    EXPECT_GE(sample.frame.at, before);
    ASSERT_EQ(sample.frame.agents.size(), 1u);
    EXPECT_EQ(sample.frame.agents[0].agentID, "claude");
    EXPECT_EQ(sample.frame.agents[0].pid, 4242);
    // The charge of 57 comes from the sysfs fixture and the closed lid from the files copied into
    // the proc tree. The home directory has no settings file, so no remote access is found.
    EXPECT_EQ(sample.frame.context, (FrameContext{.onBattery = true,
                                                  .batteryPercent = 57,
                                                  .lidClosed = true,
                                                  .thermalState = 1,
                                                  .remoteAccessDetected = false,
                                                  .charging = false}));
    EXPECT_EQ(sample.watchedFiles, (std::set<std::string>{hooks.string()}));
    EXPECT_TRUE(std::filesystem::is_directory(hooks));
}

TEST(TerminalName, NamesPseudoTerminalsAndDevicesOfDev) {
    EXPECT_EQ(EvidenceCollector::terminalName(-1), std::nullopt);

    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // The master stays open until the name is checked, because the slave's entry under /dev/pts
    // disappears when it is closed.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    struct stat info {};
    ASSERT_EQ(::stat(slave.c_str(), &info), 0);
    // st_rdev is the number of the device itself, where st_dev would be that of the file system
    // holding the entry. substr(5) cuts off "/dev/", so /dev/pts/3 is expected as "pts/3".
    EXPECT_EQ(EvidenceCollector::terminalName(static_cast<std::int32_t>(info.st_rdev)), slave.substr(5));
    ::close(master);

    // A device that is no terminal at all, to show that names are also found directly under /dev.
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_EQ(EvidenceCollector::terminalName(static_cast<std::int32_t>(info.st_rdev)), "null");
    EXPECT_EQ(EvidenceCollector::terminalName(0x7fff0000), std::nullopt); // no such device
}

} // namespace
} // namespace velkaro
