#pragma once

// Fakes of the state hub's parts, and a fixture that builds the hub from them on a manual
// loop with fake clocks.
#include "App/StateAggregator.hpp"
#include "Detection/CollectorFakes.hpp"
#include "Models/AppVersion.hpp"
#include "Platform/ManualLoop.hpp"
#include "Power/DisplayFakes.hpp"
#include "Power/FakeBrightness.hpp"
#include "Power/SleepFlagFakes.hpp"
#include "Support/TempDir.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>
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
        if (journal) journal->push_back(calls.back());
    }
    void release() override {
        held_ = false;
        calls.push_back("release");
        if (journal) journal->push_back(calls.back());
    }
    [[nodiscard]] std::optional<std::string> failure() const override { return failure_; }
    void onFailureChange(std::function<void()> changed) override { changed_ = std::move(changed); }
    // What the keeper reports after its answers: why no lock could be taken, or none.
    void answer(std::optional<std::string> failure) {
        held_ = !failure;
        failure_ = std::move(failure);
        if (changed_) changed_();
    }
    std::vector<std::string> calls;
    std::vector<std::string>* journal = nullptr; // where the calls are noted too, if set

  private:
    bool held_ = false;
    std::optional<std::string> failure_;
    std::function<void()> changed_;
};

class FakeNotifier final : public AgentNotifying {
  public:
    void post(const AgentNoticeContent& content) override {
        posted.push_back(content);
        if (journal) journal->push_back("post " + content.title);
    }
    std::vector<AgentNoticeContent> posted;
    std::vector<std::string>* journal = nullptr; // where the posts are noted too, if set
    void requestPermission() override { ++permissionRequests; }
    void readPermission() override { ++permissionReads; }
    void openSystemSettings() override { ++settingsOpened; }
    [[nodiscard]] bool hasSystemSettings() const override { return true; }
    int permissionRequests = 0;
    int permissionReads = 0;
    int settingsOpened = 0;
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
        return bringsForward;
    }
    bool bringsForward = true;
    std::map<std::int32_t, std::int32_t> hostOf; // agent pid → application pid
    std::vector<std::int32_t> queried;
    std::vector<std::int32_t> broughtForward;
};

class FakeLoginItem final : public LoginItemManaging {
  public:
    [[nodiscard]] LoginItemStatus status() const override { return current; }
    std::expected<void, std::error_code> registerItem() override {
        return change("register", LoginItemStatus::enabled);
    }
    std::expected<void, std::error_code> unregisterItem() override {
        return change("unregister", LoginItemStatus::notRegistered);
    }
    LoginItemStatus current = LoginItemStatus::enabled;
    std::optional<std::error_code> failure; // every change fails with it
    std::vector<std::string> calls;

  private:
    std::expected<void, std::error_code> change(const char* call, LoginItemStatus after) {
        calls.emplace_back(call);
        if (failure) return std::unexpected(*failure);
        current = after;
        return {};
    }
};

// Hot keys that note every call: "register <action> <text>" ("-" for none), "unregisterAll".
// Registration of the shortcut texts in `refused` fails; with `later`, answers come at `answer`.
class FakeHotKeys final : public HotKeyRegistering {
  public:
    [[nodiscard]] std::unordered_set<Shortcut::Keys> systemShortcuts() const override { return system; }
    void registerHotKey(const std::optional<Shortcut>& shortcut, ShortcutAction action, std::function<void()> onPress,
                        std::function<void(bool)> answered) override {
        calls.push_back("register " + std::string(rawValue(action)) + " " +
                        (shortcut ? shortcut->text() : "-"));
        registered.erase(action);
        const bool taken = !shortcut || !refused.contains(shortcut->text());
        if (shortcut && taken) registered[action] = std::move(onPress);
        if (later)
            unanswered.push_back([answered = std::move(answered), taken] { answered(taken); });
        else
            answered(taken);
    }
    // Gives the answers held back so far, in the order asked.
    void answer() {
        for (const auto& give : std::exchange(unanswered, {}))
            give();
    }
    void unregisterAll() override {
        calls.push_back("unregisterAll");
        registered.clear();
    }
    std::unordered_set<Shortcut::Keys> system;
    std::set<std::string> refused;
    bool later = false; // answers wait for `answer`, as a server's do
    std::vector<std::function<void()>> unanswered;
    std::map<ShortcutAction, std::function<void()>> registered;
    std::vector<std::string> calls;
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

class FakeDesktop final : public DesktopFacts {
  public:
    std::unordered_set<std::int32_t> applicationPids() override {
        ++appListings;
        std::unordered_set<std::int32_t> pids;
        for (const auto& [pid, name] : names)
            pids.insert(pid);
        return pids;
    }
    std::optional<std::int32_t> frontPid() override { return front; }
    std::optional<std::string> applicationName(std::int32_t pid) override {
        const auto it = names.find(pid);
        return it == names.end() ? std::nullopt : std::optional(it->second);
    }
    bool bringForward(std::int32_t) override { return true; }
    std::map<std::int32_t, std::string> names; // the running applications
    std::optional<std::int32_t> front;
    int appListings = 0;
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

// A sleep-flag controller whose helper is not set up.
inline std::shared_ptr<SleepFlagController> helperNotSetUp(MainQueue& queue, UserDefaults& defaults,
                                                           const Clocks& clocks) {
    return SleepFlagController::make(
        {.service = std::make_unique<FakeService>(
             std::make_shared<ServiceState>(ServiceState{.status = HelperStatus::notRegistered, .registrations = {}, .registeredAt = {}, .unregistrations = 0}), clocks),
         .helper = std::make_shared<FakeHelper>(),
         .sudoers = std::make_unique<FakeSudoers>(),
         .defaults = &defaults},
        queue, [&clocks] { return clocks.awakeNow(); });
}

// The install folder the fixture's hub counts as its own.
inline const std::filesystem::path testInstallFolder = "/opt/agent-zumbrel-test";

// Only the parts the hub cannot do without: `defaults`, a sleep-flag controller whose
// helper is not set up, a fake power holder, no hot keys and a fake login item; the
// optional ones left out. The controller runs on `queue`, which must outlive the hub.
inline AggregatorParts bareParts(MainQueue& queue, const Clocks& clocks,
                                 std::shared_ptr<UserDefaults> defaults = std::make_shared<MemoryDefaults>()) {
    auto sleepFlag = helperNotSetUp(queue, *defaults, clocks);
    return AggregatorParts{.defaults = std::move(defaults),
                           .sleepFlag = std::move(sleepFlag),
                           .power = std::make_shared<FakePowerHolder>(),
                           .hotKeys = std::make_shared<NoHotKeys>(),
                           .display = {},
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

    // Lets the tasks the hub and the controllers leave behind finish on the loop.
    ~HubFixture() {
        hub.reset();
        sleepFlag.reset();
        display.reset();
        loop.runUntilIdle();
    }

    // Builds the hub (a second call rebuilds it over the same defaults) and runs the first sample.
    // `adjust` may replace the parts taken from the fixture's members.
    StateAggregator& build(const std::function<void(AggregatorParts&)>& adjust = {}) {
        hub.reset();
        sleepFlag = SleepFlagController::make({.service = std::make_unique<FakeService>(service, clocks),
                                               .helper = helper,
                                               .sudoers = std::make_unique<FakeSudoers>(),
                                               .defaults = defaults.get()},
                                              loop, [this] { return clocks.awakeNow(); });
        sudoers = &static_cast<FakeSudoers&>(sleepFlag->sudoers());
        display.reset();
        if (withDisplay) {
            brightness = std::make_unique<BrightnessRig>(std::vector<std::string>{"A"}, 0.8f);
            auto readerPart = std::make_unique<FakeReader>();
            displayReader = readerPart.get();
            display = DisplayController::make({.reader = std::move(readerPart),
                                               .sleeper = std::make_unique<FakeSleeper>(),
                                               .dimmer = std::move(brightness->dimmer),
                                               .watcher = {},
                                               .lid = {},
                                               .ticker = {},
                                               .trace = {}},
                                              loop, [this] { return clocks.wallNow(); });
        }
        AggregatorParts parts{.defaults = defaults,
                              .sleepFlag = sleepFlag,
                              .power = power,
                              .hotKeys = hotKeys,
                              .display = display,
                              .notify =
                                  [this](const std::string& text) {
                                      notices.push_back(text);
                                      journal.push_back("notify " + text);
                                  },
                              .notifier = notifier,
                              .hosts = hosts,
                              .loginItem = loginItem,
                              .sleepTimer = sleepTimer,
                              .assertions = assertions,
                              .keyLayouts = [this] { return keyLayouts; }};
        if (adjust) adjust(parts);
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
        environment.desktop = desktop;
        environment.desktopChanges = [this](std::function<void()> handler) -> std::shared_ptr<void> {
            desktopChanged = std::move(handler);
            return nullptr;
        };
        environment.ownerOf = [this](std::int32_t pid, const std::unordered_set<std::int32_t>& apps) {
            ++ownerLookups;
            journal.push_back("owner " + std::to_string(pid));
            const auto it = ownerOfPid.find(pid);
            return it != ownerOfPid.end() && apps.contains(it->second) ? std::optional(it->second) : std::nullopt;
        };
        environment.idleSeconds = [this] { return idle; };
        environment.openFiles = openFiles;
        environment.willTerminate = [this](std::function<void()> handler) -> std::shared_ptr<void> {
            willTerminate = std::move(handler);
            return nullptr;
        };
        environment.terminateSignal = [this](std::function<void()> handler) -> std::shared_ptr<void> {
            terminate = std::move(handler);
            return nullptr;
        };
        environment.exitProcess = [this] { ++exits; };
        environment.statusItemAvailable = trayAvailable;
        hub = StateAggregator::make(std::move(parts), loop, clocks, std::move(environment));
        loop.runUntilIdle();
        return *hub;
    }

    void withWorkingAgent(std::int32_t pid) { addWorkingAgent(*collector, pid, clocks.wallNow()); }

    FakeClocks clocks;
    ManualLoop loop{clocks};
    bool trayAvailable = true;
    // The helper is not set up unless a test says so; it runs this program's version.
    std::shared_ptr<ServiceState> service = std::make_shared<ServiceState>(ServiceState{.status = HelperStatus::notRegistered, .registrations = {}, .registeredAt = {}, .unregistrations = 0});
    std::shared_ptr<FakeHelper> helper = [] {
        auto fake = std::make_shared<FakeHelper>();
        fake->version = AppVersion::helperForm();
        return fake;
    }();
    std::shared_ptr<SleepFlagController> sleepFlag;
    FakeSudoers* sudoers = nullptr;
    bool withDisplay = true;
    std::unique_ptr<BrightnessRig> brightness;
    FakeReader* displayReader = nullptr;
    std::shared_ptr<DisplayController> display;
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::map<std::int32_t, std::int32_t> ownerOfPid; // agent pid → owning application pid
    int ownerLookups = 0;
    std::optional<double> idle;
    std::shared_ptr<FakeOpenFiles> openFiles = std::make_shared<FakeOpenFiles>();
    // The calls of the parts in order, once `journalAll()` ran (the owner lookups always).
    std::vector<std::string> journal;
    void journalAll() {
        journal.clear();
        power->journal = &journal;
        notifier->journal = &journal;
        openFiles->journal = &journal;
        assertions->journal = &journal;
        helper->journal = &journal;
        if (displayReader) displayReader->journal = &journal;
    }
    std::function<void()> willTerminate;
    std::function<void()> terminate;
    int exits = 0;
    std::unique_ptr<TaskQueue> detection = loop.makeSerialQueue("com.velkaro.app.detection");
    std::shared_ptr<TaskQueue> sleepTimerQueue = loop.makeSerialQueue("com.velkaro.sleep-timer");
    TempDir home;
    std::shared_ptr<RecordingDefaults> defaults = std::make_shared<RecordingDefaults>();
    std::shared_ptr<FakePowerHolder> power = std::make_shared<FakePowerHolder>();
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<FakeHosts> hosts = std::make_shared<FakeHosts>();
    std::shared_ptr<FakeHotKeys> hotKeys = std::make_shared<FakeHotKeys>();
    KeyLayouts keyLayouts; // what the hub reads as the layouts in use
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    std::shared_ptr<FakeSleepTimer> sleepTimer = std::make_shared<FakeSleepTimer>();
    std::shared_ptr<FakeAssertions> assertions = std::make_shared<FakeAssertions>();
    std::shared_ptr<FakeCollector> collector = std::make_shared<FakeCollector>(clocks);
    std::map<std::int32_t, ProcessInfoRow> rows; // what the process table shows
    std::filesystem::path runningExecutable = "/home/me/build/Velkaro";
    bool lidClosedNow = false;
    SleepWakeHandlers sleepWake;
    std::function<void()> desktopChanged; // the hub's handler of the desktop's changes
    std::vector<std::string> notices;
    std::shared_ptr<StateAggregator> hub;
};

} // namespace velkaro::testing
