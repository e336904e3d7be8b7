// The detection engine on real threads, real watches and, end to end, the real process
// table and hook command.
#include "Detection/DetectionEngine.hpp"

#include "Platform/EventLoop.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// Runs `body` on `queue` and waits for it.
void runOn(TaskQueue& queue, const std::function<void()>& body) {
    std::promise<void> done;
    queue.post([&] {
        body();
        done.set_value();
    });
    done.get_future().wait();
}

// Hands out one fixed sample and notes when each collection ran.
class TimedCollector final : public EvidenceCollecting {
  public:
    explicit TimedCollector(EvidenceSample sample) : sample_(std::move(sample)) {}

    EvidenceSample collect(const std::vector<std::string>&) override {
        std::lock_guard lock(mutex_);
        times_.push_back(std::chrono::steady_clock::now());
        changed_.notify_all();
        EvidenceSample sample = sample_;
        sample.frame.at = SystemClocks::shared().wallNow();
        return sample;
    }

    [[nodiscard]] std::size_t count() {
        std::lock_guard lock(mutex_);
        return times_.size();
    }
    // The time of the collection after the first `count`, if it comes within `timeout`.
    std::optional<SteadyTime> waitBeyond(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return times_.size() > count; })) return std::nullopt;
        return times_[count];
    }

  private:
    const EvidenceSample sample_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SteadyTime> times_;
};

pid_t startSleeper() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    return child;
}

TEST(DetectionEngineLive, WatchedFileChangesAndProcessExitsBringTheNextSampleForward) {
    testing::TempDir dir;
    const auto file = dir.write("session.json", "{}");
    const pid_t child = startSleeper();
    ASSERT_GT(child, 0);

    EvidenceSample sample;
    sample.watchedFiles = {file.string()};
    sample.roots = {ProcessIdentity{child, 1.0}};
    auto collector = std::make_shared<TimedCollector>(sample); // no agents: the regular tick is 5 s away

    ThreadQueue main("main");
    std::unique_ptr<DetectionEngine> engine;
    runOn(main, [&] {
        engine = std::make_unique<DetectionEngine>(
            collector, std::make_shared<DispatchDetectionScheduler>(main), std::make_shared<SystemDetectionWatcher>(),
            AwakeMode::agentWorking, /*enabled=*/true, std::nullopt, std::nullopt, DetectionSettings{}, std::nullopt,
            AwakeClock::system());
        engine->start();
    });
    ASSERT_TRUE(collector->waitBeyond(0, 2s));

    struct Step {
        const char* name;
        std::function<void()> action;
    };
    const Step steps[] = {
        {"an append", [&] { std::ofstream(file, std::ios::app) << "\n"; }},
        {"an atomic replacement",
         [&] {
             const auto temporary = dir.write(".session.json.tmp", R"({"status":"busy"})");
             std::filesystem::rename(temporary, file);
         }},
        {"the exit of the process",
         [&] {
             ::kill(child, SIGTERM);
             ::waitpid(child, nullptr, 0);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::this_thread::sleep_for(300ms); // let the last sample be applied and its watches armed
        const std::size_t before = collector->count();
        const SteadyTime at = std::chrono::steady_clock::now();
        step.action();
        const auto next = collector->waitBeyond(before, 3s);
        ASSERT_TRUE(next);
        // The regular tick is 5 s after the last sample; an early one comes after 0.2 s.
        const auto delay = std::chrono::duration<double>(*next - at).count();
        EXPECT_LT(delay, 1.0);
        std::cout << "[          ] " << step.name << ": next sample after " << delay << " s\n";
    }

    runOn(main, [&] {
        engine->stop();
        engine.reset();
    });
}

} // namespace
} // namespace velkaro
