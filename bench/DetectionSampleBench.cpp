// One whole detection sample (the collector's pass, the verdict rules and the hold
// decision) over a table of 2,000 processes with 20 agent instances, in its steady state
// (the match cache and the file caches were filled by earlier samples). Once with the
// table in memory, once read by the census from a synthetic procfs tree.
#include "Detection/EvidenceCollector.hpp"
#include "Detection/HoldPolicy.hpp"
#include "Detection/SystemProcessCensus.hpp"
#include "Detection/VerdictRules.hpp"
#include "Support/ProcFixture.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

using namespace velkaro;
using velkaro::testing::FakeProcess;
using velkaro::testing::ProcFixture;

// Start times are counted from this boot time both in rowOf and in the procfs fixture, so the
// start written into a hook file is worked out on the same base as the process table.
constexpr std::int64_t bootTime = 1'700'000'000;
constexpr int processCount = 2000;
constexpr int agentCount = 20;

// Hands out a copy of rows on every snapshot. A benchmark that keeps its own pointer can therefore
// change rows between samples, and the next snapshot shows the change; copying the table is part
// of each timed sample.
class FixedCensus final : public ProcessCensusing {
  public:
    std::vector<ProcessInfoRow> rows;
    std::optional<std::vector<ProcessInfoRow>> snapshot() override { return rows; }
};
class NoAssertions final : public PowerAssertionListing {
  public:
    std::set<std::int32_t> assertingPIDs() override { return {}; }
};
class MainsPower final : public PowerContextReading {
  public:
    PowerReading read() override { return {}; }
};
// Answers nullopt for every pid, so the samples never look up open files or working directories of
// real processes that happen to share a synthetic pid.
class NoOpenFiles final : public OpenFileListing {
  public:
    std::optional<std::vector<std::string>> openFilePaths(std::int32_t) override { return std::nullopt; }
    std::optional<std::string> workingDirectory(std::int32_t) override { return std::nullopt; }
};

// The processes of the synthetic machine: 20 agents, each with a shell running a build,
// among ordinary programs with realistic argument vectors.
std::vector<FakeProcess> machine() {
    const std::array<std::pair<const char*, const char*>, 7> programs{{
        {"bash", "/usr/bin/bash"},
        {"node", "/usr/bin/node"},
        {"python3", "/usr/bin/python3.11"},
        {"rust-analyzer", "/home/u/.cargo/bin/rust-analyzer"},
        {"systemd", "/usr/lib/systemd/systemd"},
        {"Web Content", "/usr/lib/firefox/firefox"},
        {"vim", "/usr/bin/vim"},
    }};
    // Taken in turn, so 20 agents give five of each kind, and writeHookFiles finds five Claude
    // agents.
    const std::array<std::pair<const char*, const char*>, 4> agents{{
        {"claude", "/home/u/.local/bin/claude"},
        {"codex", "/home/u/.local/bin/codex"},
        {"gemini", "/usr/local/bin/gemini"},
        {"aider", "/home/u/.local/bin/aider"},
    }};
    // The fixed seed gives the same table on every run and in both benchmarks. The draws use the
    // generator's raw output with a remainder, as the standard library's distributions may differ
    // between implementations.
    std::mt19937 random(7);
    std::vector<FakeProcess> processes;
    // Pids that later processes may get as parent. It starts with pid 1, so the first draw never
    // takes a remainder by zero.
    std::vector<std::int32_t> parents{1};
    int agentsMade = 0;
    // An agent round adds three processes and any other round adds one. The twentieth agent comes
    // at i = 1940, and after i = 1959 the table holds 1960 + 2 * 20 = 2000 processes exactly.
    for (int i = 0; processes.size() < processCount; ++i) {
        FakeProcess process;
        // Steps of 5 leave room for an agent's two children at pid + 1 and pid + 2: for i = 97 the
        // agent is 785, its shell 786 and its make 787, and the next process is 790.
        process.pid = i == 0 ? 1 : 300 + i * 5;
        process.ppid = i == 0 ? 0 : parents[random() % parents.size()];
        process.startTicks = 1000 + static_cast<std::uint64_t>(i) * 13;
        process.userTicks = random() % 10000;
        if (i > 0 && i % 97 == 0 && agentsMade < agentCount) {
            // An agent with a shell that runs make.
            const auto& [name, executable] = agents[agentsMade++ % agents.size()];
            process.name = name;
            process.executable = executable;
            process.arguments = {name};
            processes.push_back(process);
            // A copy of the agent, so the shell, and make after it, keep its start and processor
            // ticks; only the identity, parent and command line are replaced.
            FakeProcess shell = process;
            shell.pid = process.pid + 1;
            shell.ppid = process.pid;
            shell.name = "bash";
            shell.executable = "/usr/bin/bash";
            shell.arguments = {"bash", "-c", "make -j8 test"};
            processes.push_back(shell);
            FakeProcess make = shell;
            make.pid = process.pid + 2;
            make.ppid = shell.pid;
            make.name = "make";
            make.executable = "/usr/bin/make";
            make.arguments = {"make", "-j8", "test"};
            processes.push_back(make);
            continue;
        }
        const auto& [name, executable] = programs[random() % programs.size()];
        process.name = name;
        process.executable = executable;
        process.arguments = {executable, "--flag=value", "/home/u/projects/some-repository/src/main.rs",
                             "--log-level", "info"};
        // Keeps between one and five arguments, so argument 0 is there in every case.
        process.arguments.resize(1 + random() % 5);
        processes.push_back(process);
        // Only ordinary programs get here: the agent branch continues before it, so an agent has
        // no descendants but its own shell and make.
        parents.push_back(process.pid);
    }
    return processes;
}

// Turns ticks into seconds at 100 per second: start tick 2261 (i = 97) becomes bootTime + 22.61.
ProcessInfoRow rowOf(const FakeProcess& process) {
    ProcessInfoRow row;
    row.pid = process.pid;
    row.ppid = process.ppid;
    row.startTime = static_cast<double>(bootTime) + static_cast<double>(process.startTicks) / 100.0;
    row.executablePath = process.executable;
    row.arguments = process.arguments;
    row.uid = ::getuid();
    row.cpuTime = static_cast<double>(process.userTicks) / 100.0;
    row.logicalWriteBytes = process.writtenBytes;
    return row;
}

// mkdtemp replaces the X characters in pattern itself, so the returned string is the folder that
// was made. The caller removes it.
std::filesystem::path freshFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velkaro-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// Hook state files for the Claude agents, as the hook command leaves them.
void writeHookFiles(const std::filesystem::path& folder, const std::vector<FakeProcess>& processes,
                    Date now) {
    std::filesystem::create_directories(folder);
    for (const FakeProcess& process : processes) {
        if (process.name != "claude") continue;
        HookStateFile file;
        file.agent = "claude";
        file.pid = process.pid;
        file.start = rowOf(process).startTime;
        HookStateFile::Session& session = file.sessions["none"];
        session.state = "working";
        session.event = "UserPromptSubmit";
        session.at = now;
        std::ofstream(folder / ("claude-" + std::to_string(process.pid) + ".json")) << *file.encode();
    }
}

// Carries what one sample leaves for the next: the collector with its caches, the rules' memory
// and the policy's memory. The clocks are simulated, and build gives the collector lambdas that
// hold this object's address, so it must stay in place afterwards.
struct Pipeline {
    Date now = SystemClocks::shared().wallNow();
    double awake = 1000;
    std::optional<EvidenceCollector> collector;
    AgentMemoryMap memory;
    PolicyMemory policy;

    // Must run before the first sample, since collector is empty until then. The folder must
    // already exist, and hook files are expected in its "hooks" subfolder.
    void build(std::shared_ptr<ProcessCensusing> census, const std::filesystem::path& folder) {
        std::ofstream(folder / "settings.json") << R"({"theme":"dark"})";
        EvidenceCollector::Sources sources;
        sources.census = std::move(census);
        sources.assertions = std::make_shared<NoAssertions>();
        sources.power = std::make_shared<MainsPower>();
        sources.openFiles = std::make_shared<NoOpenFiles>();
        sources.catalog = AgentCatalog::standard();
        // A home without agent files: each Claude session costs its file look-ups.
        sources.claudeSessions = ClaudeSessionStateReader::forHome(folder / "home");
        sources.claudeJobs = ClaudeJobStateReader::forHome(folder / "home");
        sources.claudeProjects = folder / "home/.claude/projects";
        sources.codexRollouts = CodexRolloutReader::forHome(folder / "home");
        sources.cursorTranscripts = CursorTranscriptReader::forHome(folder / "home");
        sources.hookDirectory = folder / "hooks";
        sources.claudeSettings = folder / "settings.json";
        sources.now = [this] { return now; };
        sources.awakeSeconds = [this] { return awake; };
        collector.emplace(std::move(sources));
    }

    // One sample two seconds after the last; the number of agents it saw.
    std::size_t sample() {
        // Both clocks advance together without waiting, so the first sample sees the hook files'
        // sessions two seconds old.
        now += 2;
        awake += 2;
        const EvidenceSample sample = collector->collect({});
        VerdictRules::Readings readings = VerdictRules::readings(sample.frame, memory, DetectionSettings{});
        // Only the memory member is moved out; readings.readings is still whole for the policy
        // below.
        memory = std::move(readings.memory);
        HoldPolicy::Result result = HoldPolicy::decide(readings.readings, policy, {.now = sample.frame.at});
        policy = std::move(result.memory);
        benchmark::DoNotOptimize(result.decision);
        return sample.frame.agents.size();
    }
};

void BM_WholeSampleInMemoryTable(benchmark::State& state) {
    const auto folder = freshFolder();
    const auto processes = machine();
    auto census = std::make_shared<FixedCensus>();
    for (const FakeProcess& process : processes)
        census->rows.push_back(rowOf(process));
    Pipeline pipeline;
    writeHookFiles(folder / "hooks", processes, pipeline.now);
    pipeline.build(census, folder);
    // Untimed samples that fill the caches and the two memories before measuring begins.
    for (int i = 0; i < 3; ++i)
        pipeline.sample();

    std::size_t agents = 0;
    for (auto _ : state) {
        // Adds 0.3 s of processor time per two-second sample, 15 % of a core, to each of the 20
        // make rows. Ordinary rows have a path as argument 0 and don't match. This scan is inside
        // the timed part.
        for (auto& row : census->rows)
            if (row.arguments.size() == 3 && row.arguments[0] == "make") row.cpuTime += 0.3; // the builds run
        agents = pipeline.sample();
    }
    state.counters["agents"] = static_cast<double>(agents);
    state.counters["processes"] = static_cast<double>(census->rows.size());
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WholeSampleInMemoryTable)->Unit(benchmark::kMillisecond);

// Here the tree is written once and stays unchanged while samples are timed, so the builds gain no
// processor time; the timing includes the census reading the files.
void BM_WholeSampleProcfsTree(benchmark::State& state) {
    const auto folder = freshFolder();
    const auto processes = machine();
    ProcFixture tree(folder / "proc", bootTime);
    for (const FakeProcess& process : processes)
        tree.add(process);
    Pipeline pipeline;
    writeHookFiles(folder / "hooks", processes, pipeline.now);
    pipeline.build(std::make_shared<SystemProcessCensus>(folder / "proc"), folder);
    for (int i = 0; i < 3; ++i)
        pipeline.sample();

    std::size_t agents = 0;
    for (auto _ : state)
        agents = pipeline.sample();
    state.counters["agents"] = static_cast<double>(agents);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WholeSampleProcfsTree)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
