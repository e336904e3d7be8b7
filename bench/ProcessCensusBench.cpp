// The process census against a bare loop that only reads <pid>/stat of every process, on
// the live process table and on a synthetic procfs tree of 2,000 processes. The census
// runs in its steady state: its image cache was filled by an earlier snapshot.
#include "Detection/SystemProcessCensus.hpp"
#include "Support/ProcFixture.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

using velkaro::SystemProcessCensus;
using velkaro::testing::FakeProcess;
using velkaro::testing::ProcFixture;

// Lists the numeric entries of the root and reads each one's stat file: the least any
// census of this table must do.
std::size_t bareStatLoop(const std::string& root) {
    std::size_t read = 0;
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return 0;
    std::array<char, 4096> buffer;
    std::array<char, 512> path;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::snprintf(path.data(), path.size(), "%s/%s/stat", root.c_str(), entry->d_name);
        const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (::read(fd, buffer.data(), buffer.size()) > 0) ++read;
        ::close(fd);
    }
    ::closedir(dir);
    return read;
}

// 2,000 processes shaped like a busy desktop: a tree of shells, editors, language
// servers and agents with realistic argument vectors, all of the running user.
class SyntheticTree {
  public:
    SyntheticTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velkaro-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder_ = pattern;
        ProcFixture tree(folder_ / "proc", /*bootTime=*/1'700'000'000);
        const std::array<std::pair<const char*, const char*>, 8> programs{{
            {"bash", "/usr/bin/bash"},
            {"node", "/usr/bin/node"},
            {"claude", "/home/u/.local/share/claude/versions/2.0.1"},
            {"python3", "/usr/bin/python3.11"},
            {"rust-analyzer", "/home/u/.cargo/bin/rust-analyzer"},
            {"cursor", "/usr/share/cursor/cursor"},
            {"systemd", "/usr/lib/systemd/systemd"},
            {"Web Content (1)", "/usr/lib/firefox/firefox"},
        }};
        std::mt19937 random(42);
        std::vector<std::int32_t> pids{1};
        for (int i = 0; i < 2000; ++i) {
            FakeProcess process;
            process.pid = i == 0 ? 1 : 300 + i * 5;
            process.ppid = i == 0 ? 0 : pids[random() % pids.size()];
            const auto& [name, executable] = programs[random() % programs.size()];
            process.name = name;
            process.executable = executable;
            process.arguments = {executable, "--flag=value", "/home/u/projects/some-repository/src/main.rs",
                                 "--log-level", "info"};
            process.arguments.resize(1 + random() % 5);
            process.startTicks = 1000 + static_cast<std::uint64_t>(i) * 13;
            process.userTicks = random() % 10000;
            process.systemTicks = random() % 1000;
            process.writtenBytes = random();
            tree.add(process);
            pids.push_back(process.pid);
        }
        root_ = tree.root();
    }
    ~SyntheticTree() {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path folder_;
    std::filesystem::path root_;
};

const std::filesystem::path& syntheticRoot() {
    static const SyntheticTree tree;
    return tree.root();
}

void bare(benchmark::State& state, const std::filesystem::path& root) {
    std::size_t files = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(files = bareStatLoop(root));
    state.counters["stat_files"] = static_cast<double>(files);
}

void census(benchmark::State& state, const std::filesystem::path& root) {
    SystemProcessCensus census(root);
    if (!census.snapshot()) state.SkipWithError("no process table");
    std::size_t rows = 0;
    for (auto _ : state) {
        auto snapshot = census.snapshot();
        rows = snapshot ? snapshot->size() : 0;
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["rows"] = static_cast<double>(rows);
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
BENCHMARK(BM_CensusSnapshotCold_Synthetic2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Row_Live)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
