// The Codex rollout tracker on a rollout of 1 GiB (sparse, in a temporary folder) that
// grows by one line between samples. What one sample costs must not depend on the file's
// size: a settled file is read only where it grew (plus 64 anchor bytes); a file whose
// newest turn is not found yet is searched backwards within the per-sample budget (8 MiB,
// in whole 1 MiB windows).
//
// Bytes read are measured by the kernel (rchar of /proc/self/io), not by the tracker.
#include "Detection/Readers/CodexRolloutTracker.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace velkaro {
namespace {

constexpr std::uint64_t searchBudget = 8'388'608;
constexpr std::uint64_t mebibyte = 1'048'576;

// Bytes this process has read through read system calls so far.
std::uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    throw std::runtime_error("no rchar in /proc/self/io");
}

std::string line(std::string_view type, std::string_view payload) {
    return R"({"timestamp":"2025-03-07T10:00:00.000Z","type":")" + std::string(type) + R"(","payload":)" +
           std::string(payload) + "}\n";
}
const std::string startedLine =
    line("event_msg", R"({"type":"task_started","turn_id":"7","started_at":1741341600})");
const std::string workLine = line(
    "response_item",
    R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"make\",\"test\"]}","call_id":"call_1234567890"})");

// A rollout of `size` bytes in a fresh temporary folder: `head` at the start, a hole of
// zeros (sparse, nothing written), then `tail` at the end. Removed with its folder.
class SparseRollout {
  public:
    SparseRollout(std::uint64_t size, std::string_view head, std::string_view tail) {
        std::string pattern = (std::filesystem::temp_directory_path() / "velkaro-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        path_ = (folder_ / "rollout-2025-03-07T10-00-00-0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl").string();
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error("cannot create the rollout");
        bool written = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                       ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                       ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) ==
                           static_cast<ssize_t>(tail.size());
        ::close(fd);
        if (!written) throw std::runtime_error("cannot write the rollout");
        appender_.open(path_, std::ios::binary | std::ios::app);
    }
    ~SparseRollout() {
        appender_.close();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    SparseRollout(const SparseRollout&) = delete;
    SparseRollout& operator=(const SparseRollout&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    void append(std::string_view bytes) {
        appender_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        appender_.flush();
    }

  private:
    std::filesystem::path folder_;
    std::string path_;
    std::ofstream appender_;
};

// Real lines (no marker) filling `length` bytes.
std::string workLines(std::size_t length) {
    std::string lines;
    while (lines.size() + workLine.size() <= length)
        lines += workLine;
    return lines;
}

// One sample per iteration: the file grows by one line (not timed), then the tracker reads
// it and ends the sample.
void runSamples(benchmark::State& state, SparseRollout& rollout, CodexRolloutTracker& tracker) {
    std::uint64_t total = 0;
    std::uint64_t largest = 0;
    std::uint64_t unresolved = 0;
    const std::uint64_t probeCost = [] { // what reading /proc/self/io itself adds to rchar
        const auto a = bytesReadSoFar();
        return bytesReadSoFar() - a;
    }();
    for (auto _ : state) {
        state.PauseTiming();
        rollout.append(workLine);
        const std::uint64_t before = bytesReadSoFar();
        state.ResumeTiming();

        const auto reading = tracker.read(rollout.path());
        tracker.endSample();

        state.PauseTiming();
        const std::uint64_t read = bytesReadSoFar() - before - probeCost;
        total += read;
        largest = std::max(largest, read);
        if (!reading || !reading->resolved) ++unresolved;
        benchmark::DoNotOptimize(reading);
        state.ResumeTiming();
    }
    const auto samples = static_cast<double>(state.iterations());
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(rollout.path())) / mebibyte;
    state.counters["bytes_per_sample"] = static_cast<double>(total) / samples;
    state.counters["max_bytes_per_sample"] = static_cast<double>(largest);
    state.counters["budget_bytes"] = static_cast<double>(searchBudget);
    state.counters["unresolved_samples"] = static_cast<double>(unresolved);
}

// A settled rollout (a turn started 32 KiB before its end) growing line by line: each
// sample reads the new line and 64 anchor bytes, whatever the size.
void BM_SettledRolloutGrows(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0)) * mebibyte;
    SparseRollout rollout(size, "", workLines(16 * 1024) + startedLine + workLines(32 * 1024));
    CodexRolloutTracker tracker{searchBudget};
    if (!tracker.read(rollout.path()) || !tracker.entries.at(rollout.path()).resolved)
        state.SkipWithError("the rollout did not settle in its first sample");
    tracker.endSample();
    runSamples(state, rollout, tracker);
}
BENCHMARK(BM_SettledRolloutGrows)->Arg(16)->Arg(1024)->Unit(benchmark::kMicrosecond);

// A rollout whose only marker lies at its start: the search walks back through the file
// at most one budget per sample, while the file keeps growing at its end.
void BM_UnsettledRolloutSearch(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0)) * mebibyte;
    SparseRollout rollout(size, startedLine, workLines(mebibyte));
    CodexRolloutTracker tracker{searchBudget};
    runSamples(state, rollout, tracker);
}
// 16 samples: a 1 GiB file needs about 128 samples to be searched through, so every
// measured sample runs a full budget.
BENCHMARK(BM_UnsettledRolloutSearch)->Arg(256)->Arg(1024)->Iterations(16)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace velkaro

BENCHMARK_MAIN();
