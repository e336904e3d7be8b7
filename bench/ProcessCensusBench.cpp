// The process census against a bare loop that only reads <pid>/stat of every process, on
// the live process table and on a synthetic procfs tree of 2,000 processes
// (SyntheticProcTree.hpp). The census runs in its steady state: its image cache was filled by an earlier snapshot.
#include "Detection/SystemProcessCensus.hpp"
#include "SyntheticProcTree.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_set>

namespace {

using velkaro::ProcessIdentity;
using velkaro::ProcessInfoRow;
using velkaro::SystemProcessCensus;
using velkaro::bench::syntheticRoot;

// Lists the numeric entries of the root and reads each one's stat file, opened relative to
// the listed folder: the least any census of this table must do.
std::size_t bareStatLoop(const std::string& root) {
    std::size_t read = 0;
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return 0;
    std::array<char, 4096> buffer;
    std::array<char, 272> path; // a name of up to 255 bytes and "/stat"
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::snprintf(path.data(), path.size(), "%s/stat", entry->d_name);
        const int fd = ::openat(::dirfd(dir), path.data(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (::read(fd, buffer.data(), buffer.size()) > 0) ++read;
        ::close(fd);
    }
    ::closedir(dir);
    return read;
}

void bare(benchmark::State& state, const std::filesystem::path& root) {
    std::size_t files = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(files = bareStatLoop(root));
    state.counters["stat_files"] = static_cast<double>(files);
}

// `new_rows`: processes per snapshot that the previous one did not list, whose path and
// arguments were read afresh; on a busy live table this is why the census is not quite
// in its steady state.
void census(benchmark::State& state, const std::filesystem::path& root) {
    SystemProcessCensus census(root);
    auto first = census.snapshot();
    if (!first) state.SkipWithError("no process table");
    std::unordered_set<ProcessIdentity> previous;
    for (const auto& row : first.value_or(std::vector<ProcessInfoRow>{}))
        previous.insert(ProcessIdentity::of(row));
    std::size_t rows = 0;
    std::size_t fresh = 0;
    for (auto _ : state) {
        auto snapshot = census.snapshot();
        benchmark::DoNotOptimize(snapshot);
        rows = snapshot ? snapshot->size() : 0;
        std::unordered_set<ProcessIdentity> listed;
        for (const auto& row : snapshot.value_or(std::vector<ProcessInfoRow>{})) {
            listed.insert(ProcessIdentity::of(row));
            if (!previous.contains(ProcessIdentity::of(row))) ++fresh;
        }
        previous = std::move(listed);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["new_rows"] = benchmark::Counter(static_cast<double>(fresh), benchmark::Counter::kAvgIterations);
}

// The two side by side in one loop, each iteration timing one bare loop and then one
// snapshot, so that both see the same load of the machine: `census_over_bare` is the
// ratio of their times.
void sideBySide(benchmark::State& state, const std::filesystem::path& root) {
    using Clock = std::chrono::steady_clock;
    SystemProcessCensus census(root);
    if (!census.snapshot()) state.SkipWithError("no process table");
    Clock::duration bareTime{};
    Clock::duration censusTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(bareStatLoop(root));
        const auto middle = Clock::now();
        auto snapshot = census.snapshot();
        benchmark::DoNotOptimize(snapshot);
        censusTime += Clock::now() - middle;
        bareTime += middle - start;
    }
    const auto microseconds = [](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count();
    };
    state.counters["bare_us"] = benchmark::Counter(microseconds(bareTime), benchmark::Counter::kAvgIterations);
    state.counters["census_us"] = benchmark::Counter(microseconds(censusTime), benchmark::Counter::kAvgIterations);
    state.counters["census_over_bare"] = microseconds(censusTime) / std::max(microseconds(bareTime), 1e-9);
}

void BM_BareStatLoop_Live(benchmark::State& state) {
    bare(state, "/proc");
}
void BM_CensusSnapshot_Live(benchmark::State& state) {
    census(state, "/proc");
}
void BM_BareStatLoop_Synthetic2000(benchmark::State& state) {
    bare(state, syntheticRoot());
}
void BM_CensusSnapshot_Synthetic2000(benchmark::State& state) {
    census(state, syntheticRoot());
}

void BM_CensusOverBare_Live(benchmark::State& state) {
    sideBySide(state, "/proc");
}
void BM_CensusOverBare_Synthetic2000(benchmark::State& state) {
    sideBySide(state, syntheticRoot());
}

// Every image read afresh: the first snapshot of a census.
void BM_CensusSnapshotCold_Synthetic2000(benchmark::State& state) {
    for (auto _ : state) {
        SystemProcessCensus fresh(syntheticRoot());
        benchmark::DoNotOptimize(fresh.snapshot());
    }
}

// What the hook command pays per ancestor.
void BM_Row_Live(benchmark::State& state) {
    const auto self = static_cast<std::int32_t>(::getpid());
    for (auto _ : state)
        benchmark::DoNotOptimize(SystemProcessCensus::row(self));
}

BENCHMARK(BM_BareStatLoop_Live)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CensusSnapshot_Live)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareStatLoop_Synthetic2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CensusSnapshot_Synthetic2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CensusOverBare_Live)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CensusOverBare_Synthetic2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CensusSnapshotCold_Synthetic2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Row_Live)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
