#pragma once

// Fakes of the state hub's parts, and a fixture that builds the hub from them on a manual
// loop with fake clocks.
#include "App/StateAggregator.hpp"
#include "Detection/CollectorFakes.hpp"
#include "Platform/ManualLoop.hpp"
#include "Support/TempDir.hpp"

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velkaro::testing {

// Memory defaults that note every change: "set <key>" and "remove <key>", in order. Removing
// an absent key changes nothing and is not noted.
class RecordingDefaults final : public UserDefaults {
  public:
    [[nodiscard]] std::optional<DefaultsValue> object(std::string_view key) const override {
        return store.object(key);
    }
    void set(std::string_view key, DefaultsValue value) override {
        writes.push_back("set " + std::string(key));
        store.set(key, std::move(value));
    }
    void remove(std::string_view key) override {
        if (store.object(key)) writes.push_back("remove " + std::string(key));
        store.remove(key);
    }
    MemoryDefaults store; // for setting up without noting
    std::vector<std::string> writes;
};

class FakePowerHolder final : public PowerHolding {
  public:
    [[nodiscard]] bool held() const override { return held_; }
    void hold(const std::string& reason) override {
        held_ = true;
        calls.push_back("hold " + reason);
    }
    void release() override {
        held_ = false;
        calls.push_back("release");
    }
    std::vector<std::string> calls;

  private:
    bool held_ = false;
};

class FakeNotifier final : public AgentNotifying {
  public:
    void post(const AgentNoticeContent&) override {}
    void requestPermission() override { ++permissionRequests; }
    void readPermission() override { ++permissionReads; }
    void openSystemSettings() override {}
    int permissionRequests = 0;
    int permissionReads = 0;
};

class FakeHosts final : public AgentHostFinding {
  public:
    std::vector<std::optional<AgentHost>> hosts(const std::vector<AgentHostQuery>& of) override {
        std::vector<std::optional<AgentHost>> found;
        for (const auto& query : of) {
            queried.push_back(query.pid);
            const auto it = hostOf.find(query.pid);
            found.push_back(it == hostOf.end() ? std::nullopt : std::optional<AgentHost>(AgentHost{it->second}));
        }
        return found;
    }
    bool bringForward(std::int32_t app) override {
        broughtForward.push_back(app);
        return true;
    }
    std::map<std::int32_t, std::int32_t> hostOf; // agent pid → application pid
    std::vector<std::int32_t> queried;
    std::vector<std::int32_t> broughtForward;
};

class FakeLoginItem final : public LoginItemManaging {
  public:
    [[nodiscard]] LoginItemStatus status() const override { return current; }
    std::expected<void, std::error_code> registerItem() override { return {}; }
    std::expected<void, std::error_code> unregisterItem() override { return {}; }
    LoginItemStatus current = LoginItemStatus::enabled;
};

class FakeSleepTimer final : public SleepTimerReading {
  public:
    std::optional<int> sleepTimerMinutes(bool onBattery) override {
        reads.push_back(onBattery);
        return onBattery ? battery : ac;
    }
    std::optional<int> battery = 10;
    std::optional<int> ac = 0;
    std::vector<bool> reads; // the power source of each read
};

// A queue whose tasks wait until the test lets them run.
class HeldQueue final : public TaskQueue {
  public:
    void post(Task task) override { tasks.push_back(std::move(task)); }
    TimerHandle postAfter(double, Task task) override {
        post(std::move(task));
        return {};
    }
    [[nodiscard]] bool isCurrent() const override { return false; }
    [[nodiscard]] const std::string& label() const override { return label_; }
    // Runs the oldest waiting task; false when none waits.
    bool runOne() {
        if (tasks.empty()) return false;
        Task task = std::move(tasks.front());
        tasks.erase(tasks.begin());
        task();
        return true;
    }
    std::vector<Task> tasks;

  private:
    std::string label_ = "held";
};

// Hands out the sample a test sets up, dated by the given clocks. Set `next` only while no
// collection runs.
class FakeCollector final : public EvidenceCollecting {
  public:
    explicit FakeCollector(const Clocks& clocks) : clocks_(clocks) {}
    EvidenceSample collect(const std::vector<std::string>&) override {
        ++count;
        EvidenceSample sample = next;
        sample.frame.at = clocks_.wallNow();
        sample.frame.awake = clocks_.awakeNow();
        return sample;
    }
    EvidenceSample next;
    std::atomic<int> count = 0;

  private:
    const Clocks& clocks_;
};

class IdleWatcher final : public DetectionWatching {
  public:
    void watch(const std::set<std::string>&, const std::set<ProcessIdentity>&, std::function<void()>) override {}
    void stop() override {}
};

// A Claude Code process that reported work at `at`, in the collector's next samples.
inline void addWorkingAgent(FakeCollector& collector, std::int32_t pid, Date at) {
    AgentEvidence evidence = workingAgent(pid);
    evidence.hookStateAt = at;
    collector.next.roots.insert(evidence.identity());
    collector.next.frame.agents.push_back(std::move(evidence));
}

// The install folder the fixture's hub counts as its own.
inline const std::filesystem::path testInstallFolder = "/opt/agent-zumbrel-test";

// Only the parts the hub cannot do without: `defaults`, a fake power holder and a fake
// login item; the optional ones left out.
inline AggregatorParts bareParts(std::shared_ptr<UserDefaults> defaults = std::make_shared<MemoryDefaults>()) {
    return AggregatorParts{.defaults = std::move(defaults),
                           .power = std::make_shared<FakePowerHolder>(),
                           .notify = {},
                           .notifier = {},
                           .hosts = {},
                           .loginItem = std::make_shared<FakeLoginItem>(),
                           .sleepTimer = {},
                           .assertions = {}};
}

class HubFixture {
  public:
    static constexpr std::int32_t ownPid = 4242;

    // Builds the hub (a second call rebuilds it over the same defaults) and runs the first sample.
    StateAggregator& build() {
        hub.reset();
        AggregatorParts parts{.defaults = defaults,
                              .power = power,
                              .notify = [this](const std::string& text) { notices.push_back(text); },
                              .notifier = notifier,
                              .hosts = hosts,
                              .loginItem = loginItem,
                              .sleepTimer = sleepTimer,
                              .assertions = assertions};
        AggregatorEnvironment environment;
        environment.collector = collector;
        environment.scheduler = std::make_shared<DispatchDetectionScheduler>(*detection, loop);
        environment.watcher = std::make_shared<IdleWatcher>();
        environment.sleepTimerQueue = sleepTimerQueue;
        environment.lidClosed = [this] { return lidClosedNow; };
        environment.processRow = [this](std::int32_t pid) -> std::optional<ProcessInfoRow> {
            const auto it = rows.find(pid);
            if (it == rows.end()) return std::nullopt;
            return it->second;
        };
        environment.sleepWake = [this](SleepWakeHandlers handlers) -> std::shared_ptr<void> {
            sleepWake = std::move(handlers);
            return nullptr;
        };
        environment.places = Places{.home = home.path(),
                                    .configFolder = home / "config",
                                    .supportFolder = home / "support",
                                    .hookFolder = home / "support/hooks"};
        environment.installFolder = testInstallFolder;
        environment.runningExecutable = runningExecutable;
        environment.ownPid = ownPid;
        hub = StateAggregator::make(std::move(parts), loop, clocks, std::move(environment));
        loop.runUntilIdle();
        return *hub;
    }

    void withWorkingAgent(std::int32_t pid) { addWorkingAgent(*collector, pid, clocks.wallNow()); }

    FakeClocks clocks;
    ManualLoop loop{clocks};
    std::unique_ptr<TaskQueue> detection = loop.makeSerialQueue("com.velkaro.app.detection");
    std::shared_ptr<TaskQueue> sleepTimerQueue = loop.makeSerialQueue("com.velkaro.sleep-timer");
    TempDir home;
    std::shared_ptr<RecordingDefaults> defaults = std::make_shared<RecordingDefaults>();
    std::shared_ptr<FakePowerHolder> power = std::make_shared<FakePowerHolder>();
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<FakeHosts> hosts = std::make_shared<FakeHosts>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    std::shared_ptr<FakeSleepTimer> sleepTimer = std::make_shared<FakeSleepTimer>();
    std::shared_ptr<FakeAssertions> assertions = std::make_shared<FakeAssertions>();
    std::shared_ptr<FakeCollector> collector = std::make_shared<FakeCollector>(clocks);
    std::map<std::int32_t, ProcessInfoRow> rows; // what the process table shows
    std::filesystem::path runningExecutable = "/home/me/build/Velkaro";
    bool lidClosedNow = false;
    SleepWakeHandlers sleepWake;
    std::vector<std::string> notices;
    std::shared_ptr<StateAggregator> hub;
};

} // namespace velkaro::testing
