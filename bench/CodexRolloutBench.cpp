// The Codex rollout tracker on a rollout of 1 GiB of JSON lines (written to a folder in
// /tmp and removed afterwards) that grows by one line between samples. What one sample
// costs must not depend on the file's size: a settled file is read only where it grew
// (plus 64 anchor bytes); a file whose newest turn is not found yet is searched backwards
// within the per-sample budget (8 MiB, in whole 1 MiB windows), plus what it grew.
//
// Bytes read are measured by the kernel (rchar of /proc/self/io), not by the tracker. A
// sample that reads more than its allowance stops the benchmark with an error.
#include "Detection/Readers/CodexRolloutTracker.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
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

// Real lines (no marker) filling at most `length` bytes.
std::string workLines(std::size_t length) {
    std::string lines;
    while (lines.size() + workLine.size() <= length)
        lines += workLine;
    return lines;
}

// A rollout of about `size` bytes in a fresh folder under /tmp: `head`, then lines without
// a marker, then `tail` at the end. Removed with its folder.
class RolloutFile {
  public:
    RolloutFile(std::uint64_t size, std::string_view head, std::string_view tail) {
        std::string pattern = "/tmp/velkaro-bench-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        path_ = (folder_ / "rollout-2025-03-07T10-00-00-0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl").string();
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        const std::string block = workLines(mebibyte);
        std::uint64_t written = head.size();
        const std::uint64_t bodyEnd = size - std::min<std::uint64_t>(size, tail.size());
        while (written + block.size() <= bodyEnd) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            written += block.size();
        }
        const std::string rest = workLines(bodyEnd - written);
        out << rest << tail;
        out.close();
        if (!out) throw std::runtime_error("cannot write the rollout");
        appender_.open(path_, std::ios::binary | std::ios::app);
    }
    ~RolloutFile() {
        appender_.close();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    RolloutFile(const RolloutFile&) = delete;
    RolloutFile& operator=(const RolloutFile&) = delete;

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

// What one sample may read: the grown line and the anchor before it going forward, a whole
// search budget going backwards, and the free first window of a file seen for the first time.
const std::uint64_t allowance = searchBudget + CodexRolloutTracker::firstWindow + workLine.size() +
                                CodexRolloutTracker::anchorLength;

// One sample per iteration: the file grows by one line (not timed), then the tracker reads
// it and ends the sample.
void runSamples(benchmark::State& state, RolloutFile& rollout, CodexRolloutTracker& tracker) {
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
        if (read > allowance) {
            state.SkipWithError("a sample read more than its allowance");
            break;
        }
    }
    const auto samples = static_cast<double>(state.iterations());
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(rollout.path())) / mebibyte;
    state.counters["bytes_per_sample"] = static_cast<double>(total) / samples;
    state.counters["max_bytes_per_sample"] = static_cast<double>(largest);
    state.counters["allowance_bytes"] = static_cast<double>(allowance);
    state.counters["unresolved_samples"] = static_cast<double>(unresolved);
}

// A settled rollout (a turn started 32 KiB before its end) growing line by line: each
// sample reads the new line and 64 anchor bytes, whatever the size.
void BM_SettledRolloutGrows(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0)) * mebibyte;
    RolloutFile rollout(size, "", workLines(16 * 1024) + startedLine + workLines(32 * 1024));
    CodexRolloutTracker tracker{searchBudget};
    if (!tracker.read(rollout.path()) || !tracker.entries.at(rollout.path()).resolved)
        state.SkipWithError("the rollout did not settle in its first sample");
    tracker.endSample();
    runSamples(state, rollout, tracker);
}
// A fixed number of samples, so that each file is written once.
BENCHMARK(BM_SettledRolloutGrows)->Arg(16)->Arg(1024)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// A rollout whose only marker lies at its start: the search walks back through the file
// at most one budget per sample, while the file keeps growing at its end.
void BM_UnsettledRolloutSearch(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0)) * mebibyte;
    RolloutFile rollout(size, startedLine, "");
    CodexRolloutTracker tracker{searchBudget};
    runSamples(state, rollout, tracker);
}
// 16 samples: a 1 GiB file needs about 128 samples to be searched through, so every
// measured sample runs a full budget.
BENCHMARK(BM_UnsettledRolloutSearch)->Arg(256)->Arg(1024)->Iterations(16)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace velkaro

BENCHMARK_MAIN();
