// Host finding for 20 agents over the synthetic procfs tree of 2,000 processes
// (SyntheticProcTree.hpp), beside one census snapshot of the same tree. A call of
// `hosts(of:)` takes one snapshot of its own and then walks each agent's chain, so the
// walk's cost is what it adds to that snapshot. Both censuses run in their steady state.
#include "Detection/SystemAgentHosts.hpp"
#include "SyntheticProcTree.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using velkaro::AgentDefinition;
using velkaro::AgentHostQuery;
using velkaro::DesktopFacts;
using velkaro::ProcessInfoRow;
using velkaro::SystemAgentHosts;
using velkaro::SystemProcessCensus;
using velkaro::bench::syntheticRoot;

constexpr std::size_t agentCount = 20;

// The editors of the tree ("cursor" rows) are the regular applications.
class EditorDesktop final : public DesktopFacts {
  public:
    explicit EditorDesktop(const std::vector<ProcessInfoRow>& rows) {
        for (const auto& row : rows)
            if (row.executablePath.ends_with("/cursor")) editors_.insert(row.pid);
    }
    std::unordered_set<std::int32_t> applicationPids() override { return editors_; }
    std::optional<std::int32_t> frontPid() override { return std::nullopt; }
    std::optional<std::string> applicationName(std::int32_t) override { return std::nullopt; }
    bool bringForward(std::int32_t) override { return false; }

  private:
    std::unordered_set<std::int32_t> editors_;
};

struct Setup {
    std::vector<ProcessInfoRow> rows;
    std::vector<AgentHostQuery> agents; // the first 20 claude rows

    Setup() {
        SystemProcessCensus census(syntheticRoot());
        rows = census.snapshot().value_or(std::vector<ProcessInfoRow>{});
        for (const auto& row : rows)
            if (row.executablePath.find("/claude/") != std::string::npos && agents.size() < agentCount)
                agents.push_back({row.pid, AgentDefinition::Kind::cli});
    }
};

void BM_HostsOf20_Synthetic2000(benchmark::State& state) {
    Setup setup;
    EditorDesktop desktop(setup.rows);
    SystemAgentHosts hosts(desktop, syntheticRoot());
    (void)hosts.hosts(setup.agents); // fills the census's image cache
    std::size_t found = 0;
    for (auto _ : state) {
        const auto result = hosts.hosts(setup.agents);
        found = static_cast<std::size_t>(
            std::ranges::count_if(result, [](const auto& host) { return host.has_value(); }));
        benchmark::DoNotOptimize(result);
    }
    state.counters["agents"] = static_cast<double>(setup.agents.size());
    state.counters["hosted"] = static_cast<double>(found);
}

// One snapshot and one `hosts(of:)` per iteration, each timed, so that both see the same
// load of the machine: `hosts_over_snapshot` is the ratio of their times.
void BM_HostsOverSnapshot_Synthetic2000(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Setup setup;
    EditorDesktop desktop(setup.rows);
    SystemAgentHosts hosts(desktop, syntheticRoot());
    SystemProcessCensus census(syntheticRoot());
    (void)hosts.hosts(setup.agents);
    (void)census.snapshot();
    Clock::duration snapshotTime{};
    Clock::duration hostsTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(census.snapshot());
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(hosts.hosts(setup.agents));
        hostsTime += Clock::now() - middle;
        snapshotTime += middle - start;
    }
    const auto microseconds = [](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count();
    };
    state.counters["snapshot_us"] =
        benchmark::Counter(microseconds(snapshotTime), benchmark::Counter::kAvgIterations);
    state.counters["hosts_us"] =
        benchmark::Counter(microseconds(hostsTime), benchmark::Counter::kAvgIterations);
    state.counters["hosts_over_snapshot"] =
        microseconds(hostsTime) / std::max(microseconds(snapshotTime), 1e-9);
}

BENCHMARK(BM_HostsOf20_Synthetic2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostsOverSnapshot_Synthetic2000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
