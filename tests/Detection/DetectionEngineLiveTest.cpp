// The detection engine on real threads, real watches and, end to end, the real process
// table and hook command.
#include "Detection/DetectionEngine.hpp"
#include "Detection/Hooks/HookStateFile.hpp"
#include "Detection/SystemProcessCensus.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/ManualLoop.hpp"
#include "Support/Eventually.hpp"
#include "Support/RunOn.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;
using testing::eventually;
using testing::runOn;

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
    // The time of the collection after the first `count`, if it comes within the hang guard.
    std::optional<SteadyTime> waitBeyond(std::size_t count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, testing::hangGuard, [&] { return times_.size() > count; }))
            return std::nullopt;
        return times_[count];
    }

  private:
    const EvidenceSample sample_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SteadyTime> times_;
};

// The engine's own scheduler without its regular ticks (those due a second or more ahead),
// so that a sample after the first is one that a watch brought forward.
class WatchOnlyScheduler final : public DetectionScheduling {
  public:
    explicit WatchOnlyScheduler(TaskQueue& main) : inner_(main) {}

    std::shared_ptr<DetectionCancellable> schedule(double after, double leeway,
                                                   std::function<void()> body) override {
        struct Never final : DetectionCancellable {
            void cancel() override {}
        };
        if (after >= 1.0) return std::make_shared<Never>();
        return inner_.schedule(after, leeway, std::move(body));
    }
    void onMain(std::function<void()> body) override { inner_.onMain(std::move(body)); }
    [[nodiscard]] TaskQueue& queue() { return inner_.queue(); }

  private:
    DispatchDetectionScheduler inner_;
};

pid_t startSleeper() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    return child;
}

// Ends a child process that a failed test left running.
struct ReapOnExit {
    pid_t pid;
    ~ReapOnExit() {
        if (::waitpid(pid, nullptr, WNOHANG) != 0) return; // reaped already
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

TEST(DetectionEngineLive, WatchedFileChangesAndProcessExitsBringTheNextSampleForward) {
    testing::TempDir dir;
    const auto file = dir.write("session.json", "{}");
    const auto hooks = dir / "hooks";
    std::filesystem::create_directories(hooks);
    const pid_t child = startSleeper();
    ASSERT_GT(child, 0);
    const ReapOnExit reap{child};

    EvidenceSample sample;
    sample.watchedFiles = {file.string(), hooks.string()};
    sample.roots = {ProcessIdentity{child, 1.0}};
    auto collector = std::make_shared<TimedCollector>(sample);

    ThreadQueue main("main");
    auto scheduler = std::make_shared<WatchOnlyScheduler>(main);
    std::unique_ptr<DetectionEngine> engine;
    runOn(main, [&] {
        engine = std::make_unique<DetectionEngine>(
            collector, scheduler, std::make_shared<SystemDetectionWatcher>(), AwakeMode::agentWorking,
            /*enabled=*/true, std::nullopt, std::nullopt, DetectionSettings{}, std::nullopt, AwakeClock::system());
        engine->start();
    });
    ASSERT_TRUE(collector->waitBeyond(0));
    // The last sample applied and its watches armed: its collection has handed it to the
    // main queue, and the main queue has run it.
    const auto applied = [&] {
        runOn(scheduler->queue(), [] {});
        runOn(main, [] {});
    };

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
        {"a new file in a watched folder",
         [&] {
             const auto temporary = dir.write("hooks/.claude-7.json.tmp", "{}");
             std::filesystem::rename(temporary, hooks / "claude-7.json");
         }},
        {"the exit of the process",
         [&] {
             ::kill(child, SIGTERM);
             ::waitpid(child, nullptr, 0);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        applied();
        const std::size_t before = collector->count();
        step.action();
        // No regular tick comes: a sample now is one the change brought forward.
        ASSERT_TRUE(collector->waitBeyond(before));
    }

    runOn(main, [&] {
        engine->stop();
        engine.reset();
    });
}

// A scheduler with its own detection thread whose hop to the main queue waits for the
// test's word, so that the engine can be released while a tick is inside the hop.
class HeldHopScheduler final : public DetectionScheduling {
  public:
    HeldHopScheduler(TaskQueue& main, std::shared_future<void> release)
        : main_(main), release_(std::move(release)) {}

    std::shared_ptr<DetectionCancellable> schedule(double after, double,
                                                   std::function<void()> body) override {
        struct Token final : DetectionCancellable {
            TimerHandle timer;
            void cancel() override { timer.cancel(); }
        };
        auto token = std::make_shared<Token>();
        token->timer = queue_.postAfter(after, std::move(body));
        return token;
    }
    void onMain(std::function<void()> body) override {
        inHop.set_value();
        release_.wait();
        main_.post(std::move(body));
    }

    std::promise<void> inHop;

  private:
    TaskQueue& main_;
    std::shared_future<void> release_;
    ThreadQueue queue_{"com.velkaro.app.detection"}; // joined when the scheduler goes
};

TEST(DetectionEngineLive, ReleasingTheEngineDuringAHopReleasesTheSchedulerOnTheMainThread) {
    ThreadQueue main("main");
    std::promise<void> release;
    auto scheduler = std::make_shared<HeldHopScheduler>(main, release.get_future().share());
    const std::weak_ptr<HeldHopScheduler> held = scheduler;
    auto inHop = scheduler->inHop.get_future();
    std::unique_ptr<DetectionEngine> engine;
    runOn(main, [&] {
        engine = std::make_unique<DetectionEngine>(
            std::make_shared<TimedCollector>(EvidenceSample{}), std::move(scheduler),
            std::make_shared<SystemDetectionWatcher>(), AwakeMode::agentWorking, /*enabled=*/true,
            std::nullopt, std::nullopt, DetectionSettings{}, std::nullopt, AwakeClock::system());
        engine->start();
    });
    inHop.wait(); // the first tick collected and is handing its sample over

    std::promise<void> resetting;
    std::promise<void> released;
    main.post([&] {
        resetting.set_value();
        engine.reset(); // the engine held the only reference to the scheduler
        released.set_value();
    });
    resetting.get_future().wait(); // on the main thread, while the tick is inside the hop
    release.set_value();
    EXPECT_EQ(released.get_future().wait_for(testing::hangGuard), std::future_status::ready);
    // The scheduler goes once the hop is over; had it gone on its own thread, the process
    // would have ended by the time the main queue answers.
    EXPECT_TRUE(eventually([&] { return held.expired(); }));
    runOn(main, [] {});
}

// A process of its own group whose argument 0 is "claude": bash running `script`, with
// the hook state folder in its environment. Killing the group ends it with its children.
class FakeAgent {
  public:
    FakeAgent(const std::string& script, const std::filesystem::path& hookFolder,
              const std::vector<std::string>& arguments = {}) {
        const std::string hooks = "VELKARO_HOOKS_DIR=" + hookFolder.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            std::vector<char*> argv{const_cast<char*>("claude"), const_cast<char*>("-c"),
                                    const_cast<char*>(script.c_str()), const_cast<char*>("fake-agent")};
            for (const auto& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            char* envp[] = {const_cast<char*>(hooks.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"),
                            nullptr};
            ::execve("/bin/bash", argv.data(), envp);
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
    }
    ~FakeAgent() {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    [[nodiscard]] pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// The engine over the real process table and a private hook state folder, on a manual
// loop whose clocks start at the real time and move only when the test moves them.
class EndToEnd : public ::testing::Test {
  protected:
    EndToEnd() {
        EvidenceCollector::Sources::SystemRoots roots;
        roots.environment = [this](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return home.path().string();
            if (name == "VELKARO_HOOKS_DIR") return hooks().string();
            return std::nullopt;
        };
        auto sources = EvidenceCollector::Sources::system(roots);
        sources.now = [this] { return clocks.wallNow(); };
        sources.awakeSeconds = [this] { return clocks.awakeNow(); };
        engine = std::make_unique<DetectionEngine>(
            std::make_shared<EvidenceCollector>(std::move(sources)),
            std::make_shared<DispatchDetectionScheduler>(*detection, loop), std::make_shared<FakeWatcher>(),
            AwakeMode::agentWorking, /*enabled=*/true, std::nullopt, std::nullopt, DetectionSettings{},
            std::nullopt, AwakeClock::of(clocks), [this] { return clocks.wallNow(); });
        engine->setOnSample([this](const DetectionSample& sample) { last = sample; });
    }

    [[nodiscard]] std::filesystem::path hooks() const { return home.path() / "hooks"; }

    // Moves the fake clocks up to the real time, running the samples that fall due.
    void catchUp() {
        const double behind = SystemClocks::shared().wallNow() - clocks.wallNow();
        loop.advance(behind > 0 ? behind : 0);
    }

    const AgentEvidence* evidence(pid_t pid) const {
        for (const auto& agent : last.frame.agents)
            if (agent.pid == pid) return &agent;
        return nullptr;
    }
    const AgentHold* hold(pid_t pid) const {
        for (const auto& agentHold : last.decision.perAgent)
            if (agentHold.reading.identity.pid == pid) return &agentHold;
        return nullptr;
    }

    class FakeWatcher final : public DetectionWatching {
      public:
        void watch(const std::set<std::string>&, const std::set<ProcessIdentity>&,
                   std::function<void()>) override {}
        void stop() override {}
    };

    testing::TempDir home;
    FakeClocks clocks{SystemClocks::shared().wallNow(), 1000};
    ManualLoop loop{clocks};
    std::unique_ptr<TaskQueue> detection = loop.makeSerialQueue("com.velkaro.app.detection");
    std::unique_ptr<DetectionEngine> engine;
    DetectionSample last;
};

// No process of the table has `pid` as its parent: the hook commands the agent ran have
// exited (a hook still running is a child command, and counts as work).
bool childless(pid_t pid) {
    const auto rows = SystemProcessCensus().snapshot();
    return rows && std::ranges::none_of(*rows, [&](const ProcessInfoRow& row) { return row.ppid == pid; });
}

std::optional<std::string> hookState(const std::filesystem::path& file) {
    const auto bytes = readSmallFile(file, 1 << 20);
    if (!bytes) return std::nullopt;
    const auto decoded = HookStateFile::decode(*bytes);
    if (!decoded || decoded->sessions.empty()) return std::nullopt;
    return decoded->sessions.begin()->second.state;
}

TEST_F(EndToEnd, HookEventsMakeAnAgentWorkingThenIdleAfterTheReleaseTime) {
#ifndef VELKARO_HOOK_COMMAND
    GTEST_SKIP() << "the hook command is not part of this build";
#else
    // The agent runs the hook command for each event named on its input pipe.
    const auto pipe = home.path() / "events";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string script = R"(while read -r event; do
        printf '{"session_id":"s1","hook_event_name":"%s"}' "$event" | "$1" claude "$event" v=1
    done < "$2")";
    FakeAgent agent(script, hooks(), {VELKARO_HOOK_COMMAND, pipe.string()});
    const int events = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC); // waits for the agent to open it
    ASSERT_GE(events, 0);
    const auto send = [&](std::string_view event) {
        const std::string line = std::string(event) + "\n";
        ASSERT_EQ(::write(events, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    const auto stateFile = hooks() / ("claude-" + std::to_string(agent.pid()) + ".json");

    send("UserPromptSubmit");
    ASSERT_TRUE(eventually([&] { return hookState(stateFile) == "working"; }));
    ASSERT_TRUE(eventually([&] { return childless(agent.pid()); }));
    catchUp();
    engine->start();
    loop.runUntilIdle();
    ASSERT_NE(evidence(agent.pid()), nullptr);
    EXPECT_EQ(evidence(agent.pid())->agentID, "claude");
    EXPECT_EQ(evidence(agent.pid())->hookState, ReportedState::working);
    ASSERT_NE(hold(agent.pid()), nullptr);
    EXPECT_EQ(hold(agent.pid())->reading.verdict.state, ReportedState::working);
    EXPECT_EQ(hold(agent.pid())->cause, HoldCause::working);
    EXPECT_TRUE(engine->decision().hold);

    send("Stop");
    ASSERT_TRUE(eventually([&] { return hookState(stateFile) == "idle"; }));
    ASSERT_TRUE(eventually([&] { return childless(agent.pid()); }));
    catchUp();
    loop.advance(2);
    ASSERT_NE(hold(agent.pid()), nullptr);
    EXPECT_EQ(hold(agent.pid())->reading.verdict.state, ReportedState::idle);
    EXPECT_EQ(hold(agent.pid())->cause, HoldCause::finishedRecently);

    // The release time for agents that state their own state, on the fake clock.
    loop.advance(DetectionSettings{}.releaseAfterState + 2);
    ASSERT_NE(hold(agent.pid()), nullptr);
    EXPECT_EQ(hold(agent.pid())->reading.verdict.state, ReportedState::idle);
    EXPECT_EQ(hold(agent.pid())->cause, std::nullopt);
    ::close(events);
#endif
}

TEST_F(EndToEnd, ABusyChildCommandIsCountedThenSeenBusy) {
    FakeAgent agent(R"(bash -c 'while :; do :; done' & wait)", hooks());
    SystemProcessCensus census;
    // The busy loop's processor time so far; none until it runs.
    const auto loopTime = [&]() -> std::optional<double> {
        const auto rows = census.snapshot();
        if (!rows) return std::nullopt;
        for (const ProcessInfoRow& row : *rows)
            if (row.ppid == agent.pid() && row.arguments.size() == 3 && row.arguments[0] == "bash") return row.cpuTime;
        return std::nullopt;
    };
    ASSERT_TRUE(eventually([&] { return loopTime().has_value(); }));

    engine->start();
    loop.runUntilIdle();
    ASSERT_NE(evidence(agent.pid()), nullptr);
    EXPECT_EQ(evidence(agent.pid())->childCommands, 1);
    EXPECT_EQ(evidence(agent.pid())->busyChildCommands, 0);

    // Each 2 s of fake time comes once the loop has used 0.05 s more of a processor, however
    // long that takes on a busy machine, so its share of each interval is 2.5 % at least:
    // busy once the window holds samples older than 5 s.
    std::int64_t busy = 0;
    for (int i = 0; i < 8 && busy == 0; ++i) {
        const double before = loopTime().value_or(0);
        ASSERT_TRUE(eventually([&] { return loopTime().value_or(0) >= before + 0.05; }));
        loop.advance(2);
        ASSERT_NE(evidence(agent.pid()), nullptr);
        EXPECT_EQ(evidence(agent.pid())->childCommands, 1);
        busy = evidence(agent.pid())->busyChildCommands;
    }
    EXPECT_EQ(busy, 1);
}

} // namespace
} // namespace velkaro
