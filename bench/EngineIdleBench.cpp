// The idle cost of the running detection engine: the real process table, power probes,
// watches and threads, with no agent running, for 60 s of real time (set
// VELKARO_IDLE_SECONDS to change it) after its first sample. Reports the process's
// processor time over that time (getrusage: every thread) as a share of one core, the
// samples taken and the most agents a sample saw (another program whose argument 0 names an
// agent makes the engine sample every 2 s instead of 5 s).
#include "Detection/DetectionEngine.hpp"
#include "Platform/EventLoop.hpp"
#include "Support/RunOn.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace velkaro;
using velkaro::testing::runOn;

double processCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double runSeconds() {
    const char* text = std::getenv("VELKARO_IDLE_SECONDS");
    const double seconds = text ? std::atof(text) : 60.0;
    return seconds > 0 ? seconds : 60.0;
}

void BM_IdleEngine(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velkaro-idle-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    const std::filesystem::path home = pattern;
    EvidenceCollector::Sources::SystemRoots roots;
    roots.environment = [home](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return home.string();
        if (name == "VELKARO_HOOKS_DIR") return (home / "hooks").string();
        return std::nullopt;
    };

    for (auto _ : state) {
        ThreadQueue main("main");
        std::unique_ptr<DetectionEngine> engine;
        std::atomic<int> samples{0};
        std::atomic<std::size_t> mostAgents{0};
        runOn(main, [&] {
            engine = std::make_unique<DetectionEngine>(
                std::make_shared<EvidenceCollector>(EvidenceCollector::Sources::system(roots)),
                std::make_shared<DispatchDetectionScheduler>(main),
                std::make_shared<SystemDetectionWatcher>(), AwakeMode::agentWorking, /*enabled=*/true,
                std::nullopt, std::nullopt, DetectionSettings{}, std::nullopt, AwakeClock::system());
            engine->setOnSample([&](const DetectionSample& sample) {
                ++samples;
                if (sample.frame.agents.size() > mostAgents) mostAgents = sample.frame.agents.size();
            });
        });

        // Measured from the first sample on: the steady state, without the census's first
        // reading of every process image and the first matching of every process.
        runOn(main, [&] { engine->start(); });
        while (samples.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int samplesBefore = samples.load();
        const double cpuBefore = processCPUSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(runSeconds()));
        runOn(main, [&] { engine->stop(); });
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double cpu = processCPUSeconds() - cpuBefore;
        runOn(main, [&] { engine.reset(); });

        state.SetIterationTime(wall);
        state.counters["cpu_seconds"] = cpu;
        state.counters["core_percent"] = cpu / wall * 100;
        state.counters["samples"] = samples.load() - samplesBefore;
        state.counters["agents"] = static_cast<double>(mostAgents.load());
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_IdleEngine)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
