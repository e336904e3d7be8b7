/*
 * Turns the user's stored choices and the detection engine's output into a power hold, a
 * sleep-flag request, display updates and notices. Construction restores the stored values and
 * builds the engine; `connect` then subscribes to the parts, starts the engine and brings them in
 * line with the first decision. A changed choice is announced, written to the defaults and passed
 * on to the engine, while decisions come back through `apply` and samples through `sampled`. Both
 * end in the same methods for power and the sleep flag, which work from the current decision and
 * can be called repeatedly. Subscriptions and timers hold the hub weakly; coroutines that wait for
 * the helper hold it strongly until they end.
 */
#include "App/StateAggregator.hpp"

#include "App/AgentOwner.hpp"
#include "Detection/AgentCatalog.hpp"
#include "Detection/AgentNoticesText.hpp"
#include "Detection/DetectionSettingsStore.hpp"
#include "Detection/PowerContext.hpp"
#include "Detection/SystemAgentHosts.hpp"
#include "Detection/SystemProcessCensus.hpp"
#include "Models/AppVersion.hpp"
#include "Platform/Bus.hpp"
#include "Platform/DesktopFacts.hpp"
#include "Power/DaemonService.hpp"
#include "Power/SocketSleepFlagHelper.hpp"
#include "Power/SudoersEntry.hpp"
#include "Power/SystemDisplay.hpp"
#include "Power/SystemLid.hpp"
#include "Shortcut/GlobalHotKey.hpp"
#include "Shortcut/ShortcutStore.hpp"
#include "Shortcut/SystemKeyLayout.hpp"
#include "UI/Panel/Model/MenuBarVisibility.hpp"
#include "UI/Panel/Model/PanelText.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <system_error>
#include <utility>

namespace velkaro {

namespace {

constexpr std::string_view enabledKey = "StateAggregator.enabled";
constexpr std::string_view modeKey = "StateAggregator.mode";
constexpr std::string_view pausedUntilKey = "StateAggregator.pausedUntil";
constexpr std::string_view reachableUntilKey = "StateAggregator.reachableUntil";
constexpr std::string_view lidClosedHintKey = "StateAggregator.lidClosedHintDismissed";
constexpr std::string_view showIconKey = "MenuBar.showIcon";
// In seconds, like the constants below. A change of power source makes `updateMacSleep` read again
// before this time is up.
constexpr double sleepTimerReadInterval = 30;
constexpr double helperRefreshInterval = 30;
constexpr double flagRetrySeconds = 15;
constexpr double quitWaitSeconds = 2.0;
// The comparison in `announceAgents` is strict: with the last input 9.9 s ago the user counts as
// active, with 10.0 s no longer.
constexpr double userActiveSeconds = 10.0;

// Removes a key only when something is stored under it, so that reading a store that
// holds nothing to undo leaves it as it was.
void removeIfPresent(UserDefaults& defaults, std::string_view key) {
    if (defaults.object(key)) defaults.remove(key);
}

// No end is stored as an absent key, not as some special date, so the constructor finds nothing to
// restore after a pause has ended.
void storeEnd(UserDefaults& defaults, std::string_view key, std::optional<Date> end) {
    if (end)
        defaults.setDate(key, *end);
    else
        defaults.remove(key);
}

// The path with links resolved as far as it exists, so that an install folder reached through
// a link still counts as itself.
std::filesystem::path resolved(const std::filesystem::path& path) {
    // `weakly_canonical` accepts a tail that does not exist yet. When resolving fails for another
    // reason, the path is only tidied as text, so that two equal paths still compare as equal.
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

// Empty when the link cannot be read. The constructor takes an empty path as not being the
// installed copy, so the helper cannot be set up from it.
std::filesystem::path ownExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : path;
}

// The helper's registration where no system bus can be reached: nothing is registered
// (so nothing is offered for removal), and every change fails with the reason.
class UnreachableService final : public HelperServiceManaging {
  public:
    HelperStatus status() override { return HelperStatus::notRegistered; }
    void setStatusChanged(std::function<void()>) override {}
    Task<ServiceResult> registerHelper() override { co_return failure(); }
    Task<ServiceResult> unregisterHelper() override { co_return failure(); }
    Task<ServiceResult> allowAgain() override { co_return failure(); }
    // `refreshHelperStatus` shows this text as the helper error before anything is tried, and
    // later recognises it by comparing the text, so both must use the same constant.
    [[nodiscard]] std::optional<std::string> unavailable() const override {
        return std::string(DaemonService::withoutSystemd);
    }

  private:
    static ServiceResult failure() {
        return std::unexpected(ServiceError{.domain = "local", .code = 0,
                                            .description = std::string(DaemonService::withoutSystemd),
                                            .transient = false});
    }
};

// The sleep-flag controller with what its parts borrow: the system bus attached to the
// main loop and the worker that runs the legacy entry's removal.
struct SystemSleepFlag {
    // The order of the members matters: they are destroyed from the last to the first, so the
    // controller goes before the worker that its sudoers entry borrows and before the attachment
    // that serves its bus.
    std::shared_ptr<bus::Connection::Attachment> attachment;
    ThreadQueue worker{"com.velkaro.sudoers"};
    std::shared_ptr<SleepFlagController> controller;
};

std::shared_ptr<SleepFlagController> systemSleepFlag(MainQueue& main, ReadableWatching& watcher,
                                                     UserDefaults& defaults,
                                                     const std::filesystem::path& installFolder) {
    auto owner = std::make_shared<SystemSleepFlag>();
    std::unique_ptr<HelperServiceManaging> service;
    if (auto* bus = bus::systemBusOfThisThread()) {
        owner->attachment = bus->attach(main, watcher);
        service = std::make_unique<DaemonService>(*bus, main, installFolder);
    } else {
        service = std::make_unique<UnreachableService>();
    }
    owner->controller = SleepFlagController::make(
        {.service = std::move(service),
         .helper = std::shared_ptr<SleepFlagHelperConnecting>(SocketSleepFlagHelper::production()),
         .sudoers = std::make_unique<SudoersEntry>(owner->worker, main),
         .defaults = &defaults},
        main, [] { return SystemClocks::shared().awakeNow(); });
    // An aliasing pointer: it points at the controller but counts as an owner of the whole block.
    // Handing out `owner->controller` itself would let the worker and the attachment die while the
    // controller still uses them.
    return {owner, owner->controller.get()};
}

// Runs `task` while keeping `owner` alive.
Task<void> holding(std::shared_ptr<void> owner, Task<void> task) {
    // A coroutine's parameters live in its frame, so `owner` is held from the call until the frame
    // goes, which is after the awaited task has ended. The line below only marks the parameter as
    // used.
    co_await task;
    (void)owner;
}

std::string displayName() { return processEnvironment()("DISPLAY").value_or(std::string{}); }

// The X display whose keys are system-wide: none in a Wayland session, whose X server
// (Xwayland) sees only the keys typed into its own windows.
std::string hotKeyDisplay() {
    // A variable that is set but empty counts as unset: `WAYLAND_DISPLAY=""` with `DISPLAY=":0"`
    // gives ":0", while "wayland-0" with the same display gives an empty string.
    if (!processEnvironment()("WAYLAND_DISPLAY").value_or(std::string{}).empty()) return {};
    return displayName();
}

// One object of a kind for the parts and the environment of the application, made by the
// first that asks and kept while one of them holds it. Main thread only.
template <typename Made, typename Make> std::shared_ptr<Made> sharedWhileHeld(std::weak_ptr<Made>& held, Make make) {
    // The static weak pointer does not keep the object alive. Once the last holder has let go,
    // `lock` gives nothing and the next caller makes a new one. There is no lock between this
    // check and the store below, hence the rule about the main thread.
    if (auto live = held.lock()) return live;
    std::shared_ptr<Made> made = make();
    held = made;
    return made;
}

// The X11 desktop's facts, read on a thread of their own.
std::shared_ptr<ThreadedDesktopFacts> systemDesktop(MainQueue& main) {
    static std::weak_ptr<ThreadedDesktopFacts> held;
    // Only the call that makes the object uses its `main`; a later call gets the live object, tied
    // to the queue of the first.
    return sharedWhileHeld(held, [&main] { return ThreadedDesktopFacts::current(processEnvironment(), main); });
}

// The X server's idle time, read on a thread of its own.
std::shared_ptr<X11IdleTime> systemIdleTime(MainQueue& main) {
    static std::weak_ptr<X11IdleTime> held;
    return sharedWhileHeld(held, [&main] { return std::make_shared<X11IdleTime>(displayName(), main); });
}

} // namespace

AggregatorParts AggregatorParts::system(MainQueue& main, ReadableWatching& watcher, const Places& places,
                                        const std::filesystem::path& installFolder) {
    AggregatorParts parts;
    // Opened first, because the sleep flag, the dimmer and the display trace below are all given a
    // reference or a pointer to this same store.
    parts.defaults = openUserDefaults(places.configFolder, bundleIdentifier);
    parts.sleepFlag = systemSleepFlag(main, watcher, *parts.defaults, installFolder);
    parts.power = std::make_shared<PowerKeeper>(main, watcher);
    parts.hotKeys = std::make_shared<ThreadedHotKeys>(main, hotKeyDisplay());
    // Unlike the hot keys above, display sleep, the display watcher and the keyboard layouts use
    // the X display in a Wayland session too.
    const std::string display = displayName();
    parts.display = DisplayController::make(
        {.reader = std::make_unique<SystemDisplayReader>("/sys",
                                                         [idle = systemIdleTime(main)] { return idle->seconds(); }),
         .sleeper = std::make_unique<ThreadedDisplaySleep>(display, main),
         .dimmer = std::make_unique<BuiltinDimmer>(BuiltinDimmer::systemMethods(), *parts.defaults),
         .watcher = std::make_unique<SystemDisplayWatcher>(main, watcher, /*busAddress=*/"", display),
         .lid = std::make_unique<SystemLidAngle>(),
         .ticker = std::make_unique<SystemLidTicker>(main),
         .trace = std::make_unique<DisplayTraceRecorder>(*parts.defaults, DisplayTraceRecorder::traceDirectory(places))},
        main, [] { return SystemClocks::shared().wallNow(); });
    auto notifier = std::make_shared<Notifier>(std::make_unique<SystemNotificationCenter>(main, watcher));
    // Holds the notifier weakly, so a copy of this function does not keep it alive; a text that
    // comes after the notifier has gone is dropped.
    parts.notify = [weak = std::weak_ptr<Notifier>(notifier)](const std::string& text) {
        if (auto alive = weak.lock()) alive->post(text);
    };
    parts.notifier = notifier;
    // The host finder borrows the desktop's facts: both live in one block.
    struct DesktopHosts {
        // Must stay before `hosts`, whose initialiser dereferences it: members are initialised in
        // the order they are declared. On destruction the borrower goes first for the same reason.
        std::shared_ptr<ThreadedDesktopFacts> desktop;
        SystemAgentHosts hosts{*desktop};
    };
    auto desktopHosts = std::make_shared<DesktopHosts>(systemDesktop(main));
    // Points at the finder but owns the whole block, so the desktop's facts live as long as
    // someone holds the finder.
    parts.hosts = std::shared_ptr<AgentHostFinding>(desktopHosts, &desktopHosts->hosts);
    parts.loginItem = std::make_shared<SystemLoginItem>(places.configFolder, installFolder);
    parts.sleepTimer = std::make_shared<SystemSleepTimer>();
    parts.assertions = std::make_shared<SystemPowerAssertions>();
    // The layouts as the watcher last read them, on the main thread: none until its first read.
    auto layouts = std::make_shared<KeyLayouts>();
    // This function and the watcher's callback below share one block, which lives while either of
    // them does. Each call returns a copy, so a caller's value does not change under it when a new
    // read arrives.
    parts.keyLayouts = [layouts] { return *layouts; };
    parts.keyLayoutChanges = [&main, layouts, display](std::function<void()> handler) -> std::shared_ptr<void> {
        // The new layouts are stored before the handler runs, so that a handler which asks
        // `keyLayouts` gets the layouts it is being told about and not the previous ones.
        return SystemKeyLayoutWatcher::start(main, display, [layouts, handler = std::move(handler)](KeyLayouts read) {
            *layouts = std::move(read);
            handler();
        });
    };
    return parts;
}

AggregatorEnvironment AggregatorEnvironment::system(MainQueue& main, ReadableWatching& watcher) {
    AggregatorEnvironment environment;
    environment.sleepWake = [&main, &watcher](SleepWakeHandlers handlers) -> std::shared_ptr<void> {
        // The returned object is the subscription itself: the hub keeps it and ends it by
        // resetting its pointer, in the destructor at the latest.
        auto events = std::make_shared<SleepWakeEvents>(main, watcher, std::move(handlers));
        (void)events->start(); // without logind, clock steps are still reported
        return events;
    };
    environment.terminateSignal = [&watcher](std::function<void()> handler) -> std::shared_ptr<void> {
        auto source = watchSignals(watcher, {SIGTERM}, [handler = std::move(handler)](int) { handler(); });
        if (!source) return nullptr;
        // The source is cancelled by the deleter, so dropping the returned pointer is all it takes
        // to stop listening. A null result means that the signal could not be watched.
        return std::shared_ptr<SourceHandle>(new SourceHandle(*source), [](SourceHandle* kept) {
            kept->cancel();
            delete kept;
        });
    };
    const auto desktop = systemDesktop(main);
    environment.desktop = desktop;
    environment.desktopChanges = [desktop](std::function<void()> handler) -> std::shared_ptr<void> {
        desktop->setOnChange(std::move(handler));
        // This pointer has a count of its own, apart from the one of `desktop`. Its deleter keeps
        // the desktop alive and takes the handler out again when the subscriber lets go, even
        // while others still use the desktop.
        return std::shared_ptr<void>(desktop.get(), [desktop](void*) { desktop->setOnChange({}); });
    };
    // The same reader that the display's parts use, as long as one of them holds it, so the idle
    // time is not read by two threads side by side.
    environment.idleSeconds = [idle = systemIdleTime(main)] { return idle->seconds(); };
    return environment;
}

std::shared_ptr<StateAggregator> StateAggregator::make(AggregatorParts parts, MainQueue& main, const Clocks& clocks,
                                                       AggregatorEnvironment environment) {
    // Two steps are needed: `weak_from_this` and `shared_from_this` work only once a shared
    // pointer owns the object, which is not yet so inside the constructor. A hub without `connect`
    // has restored its values but receives nothing.
    auto hub = std::make_shared<StateAggregator>(Token{}, std::move(parts), main, clocks, std::move(environment));
    hub->connect();
    return hub;
}

StateAggregator::StateAggregator(Token, AggregatorParts parts, MainQueue& main, const Clocks& clocks,
                                 AggregatorEnvironment environment)
    : main_(main), clocks_(clocks), environment_(std::move(environment)) {
    // Each entry the caller left unset gets the system's own source here, so later code can call
    // these without a check. An empty path and a pid of 0 mean unset. The optional hooks, such as
    // `sleepWake` or `idleSeconds`, are not filled in and are tested where they are used.
    auto& env = environment_;
    if (env.runningExecutable.empty()) env.runningExecutable = ownExecutable();
    if (env.ownPid == 0) env.ownPid = static_cast<std::int32_t>(::getpid());
    if (!env.lidClosed) env.lidClosed = [] { return SystemPowerContext{}.lidClosed(); };
    if (!env.processRow) env.processRow = [](std::int32_t pid) { return SystemProcessCensus::row(pid); };
    if (!env.ownerOf)
        env.ownerOf = [](std::int32_t pid, const std::unordered_set<std::int32_t>& apps) {
            return AgentOwner::resolve(pid, apps);
        };
    // Ends at once: the hub's threads still run, so static destructors must not.
    if (!env.exitProcess)
        env.exitProcess = [] {
            (void)std::fflush(nullptr);
            // `_Exit` runs no destructors or exit handlers and need not write out buffered output,
            // which is why the streams are flushed just before it.
            std::_Exit(0);
        };
    openFiles_ = env.openFiles ? env.openFiles : std::make_shared<SystemOpenFiles>();

    // True only when this process runs from the application's place in the install folder. A copy
    // started from a build folder gives false, and `connect` then leaves the hook files alone.
    // Both sides are resolved, so a link on either path does not make them differ.
    canSetUpHelper_ = !env.runningExecutable.empty() &&
                      resolved(env.runningExecutable) == resolved(applicationPath(env.installFolder));
    hookInstaller_ = HookInstaller::forUser(env.places, env.installFolder);
    // Captures the clocks by reference, as the engine's wall clock does below, so the clocks must
    // outlive the hub.
    hookInstaller_.now = [&clocks] { return clocks.wallNow(); };
    sleepTimerQueue_ = env.sleepTimerQueue ? env.sleepTimerQueue
                                           : std::make_shared<ThreadQueue>("com.velkaro.sleep-timer");

    // Refers to the store, not to the pointer in `parts`, so it stays valid when that pointer is
    // moved into `defaults_` further down.
    UserDefaults& defaults = *parts.defaults;
    const Date today = now();
    const bool enabled = defaults.boolean(enabledKey).value_or(true);
    // A missing mode becomes an empty string and takes the same way as a text that `awakeMode`
    // does not know: both end as `agentWorking`.
    const AwakeMode mode =
        awakeMode(defaults.string(modeKey).value_or(std::string{})).value_or(AwakeMode::agentWorking);
    DetectionSettings settings = DetectionSettingsStore::load(defaults, AgentCatalog::standard());
    // No Linux version ever set the battery override: without a runner a recorded one stays.
    LegacyBatteryOverride::clearLeftover(defaults, SudoersEntry::legacyPath, CommandRunner{});

    // An end that does not survive the restoring is also removed from the store, so that the next
    // start does not meet it again.
    const Pause pause = Pause::restored(defaults.date(pausedUntilKey), today);
    if (!pause.until) removeIfPresent(defaults, pausedUntilKey);
    // Pause and stay reachable exclude each other, and a pause wins: with both ends stored and the
    // pause restored, `reachable` is left empty and its key is removed below. The same happens
    // when the switch is off.
    const Reachable reachable =
        !pause.until && enabled ? Reachable::restored(defaults.date(reachableUntilKey), today) : Reachable{};
    if (!reachable.until) removeIfPresent(defaults, reachableUntilKey);

    auto collector = env.collector ? env.collector
                                   : std::make_shared<EvidenceCollector>(EvidenceCollector::Sources::system());
    auto scheduler = env.scheduler ? env.scheduler : std::make_shared<DispatchDetectionScheduler>(main);
    auto watcher = env.watcher ? env.watcher : std::make_shared<SystemDetectionWatcher>();
    // The engine gets the restored values as its starting state, so no setter has to run for them.
    // It does not sample yet; `connect` starts it after the subscriptions are in place.
    engine_ = std::make_unique<DetectionEngine>(std::move(collector), std::move(scheduler), std::move(watcher), mode,
                                                enabled, pause.until, reachable.until, settings,
                                                /*safety=*/std::nullopt, AwakeClock::of(clocks),
                                                [&clocks] { return clocks.wallNow(); });

    defaults_ = std::move(parts.defaults);
    sleepFlag_ = std::move(parts.sleepFlag);
    power_ = std::move(parts.power);
    hotKeys_ = std::move(parts.hotKeys);
    keyLayouts_ = std::move(parts.keyLayouts);
    keyLayoutChanges_ = std::move(parts.keyLayoutChanges);
    display_ = std::move(parts.display);
    notify_ = parts.notify ? std::move(parts.notify) : [](const std::string&) {}; // none: nothing is posted
    notifier_ = std::move(parts.notifier);
    hosts_ = std::move(parts.hosts);
    loginItemService_ = std::move(parts.loginItem);
    sleepTimer_ = std::move(parts.sleepTimer);
    assertions_ = std::move(parts.assertions);

    // Stored as they are: no change handler runs and nothing is written back.
    enabled_.setInitial(enabled);
    pause_.setInitial(pause);
    reachable_.setInitial(reachable);
    ShortcutChoices shortcuts = ShortcutStore::load(*defaults_);
    // The default shortcuts depend on the keyboard layouts known at this moment. With the system's
    // parts the watcher has not started, so these are empty layouts, and `keyLayoutChanged`
    // follows once a read has come in.
    shortcuts.defaults = ShortcutDefaults::resolve(keyLayouts_());
    shortcutChoices_.setInitial(std::move(shortcuts));
    mode_.setInitial(mode);
    settings_.setInitial(settings);
    notices_.setInitial(AgentNoticeSettings::load(*defaults_));
    lidClosedHintDismissed_.setInitial(defaults_->boolean(lidClosedHintKey).value_or(false));
    showMenuBarIcon_.setInitial(MenuBarVisibility::isShown(*defaults_));
    // Taken over by hand, because the subscription made in `connect` brings only later, changed
    // decisions.
    decision_.setInitial(engine_->decision());

    // The monitor keeps its own copy of the battery floor, so `settingsChanged` has to write both
    // fields again whenever the settings change.
    safetyMonitor_.batteryFloorPercent = static_cast<int>(settings.batteryFloorPercent);
    safetyMonitor_.batteryFloorEnabled = settings.batteryFloorEnabled;
}

void StateAggregator::connect() {
    // The hub owns the parts that will hold these callbacks. A strong pointer in them would form a
    // cycle and the hub would never be destroyed; with a weak one, a callback that comes too late
    // does nothing.
    const std::weak_ptr<StateAggregator> weak = weak_from_this();
    // The publisher tells before it stores, and only of changed decisions: the one it holds
    // now is not handed over.
    engine_->decisionPublisher().subscribe([weak](const HoldDecision& next) {
        if (auto self = weak.lock()) self->apply(next);
    });
    engine_->setOnSample([weak](const DetectionSample& sample) {
        if (auto self = weak.lock()) self->sampled(sample);
    });
    power_->onFailureChange([weak] {
        if (auto self = weak.lock()) self->setHoldFailure(self->power_->failure());
    });

    if (notifier_) {
        notifier_->onPermission = [weak](NotificationPermission permission) {
            if (auto self = weak.lock()) self->setNotificationPermission(permission);
        };
        notifier_->onDelivery = [weak](const std::string& id, AgentNoticeDelivery delivery) {
            auto self = weak.lock();
            if (!self) return;
            // Changes a copy and hands it to the setter, since a change made in place would not be
            // announced.
            AgentNoticeHistory history = self->noticeHistory();
            history.delivered(id, delivery);
            self->setNoticeHistory(std::move(history));
        };
        notifier_->onOpen = [weak](const AgentNoticeTarget& target) {
            if (auto self = weak.lock()) self->openNotice(target);
        };
        // Asked for only after the handlers are set, so that the answer finds `onPermission` in
        // place.
        notifier_->readPermission();
    }

    // The controller's changes are the hub's too, so that views re-render.
    const auto announce = [weak](const auto&) {
        // The argument is ignored and of a generic type because the publishers below carry
        // different ones; only the fact that something changed is passed on.
        if (auto self = weak.lock()) self->announcer_.announce();
    };
    sleepFlag_->helperStatus().subscribe(announce);
    sleepFlag_->sleepDisabled().subscribe(announce);
    sleepFlag_->needsSudoersCleanup().subscribe(announce);
    sleepFlag_->notResponding().subscribe(announce);
    sleepFlag_->repairTried().subscribe(announce);
    sleepFlag_->setup().subscribe(announce);
    sleepFlag_->silence().subscribe(announce);
    // Said once: an update replaced this copy, and only opening it again helps.
    sleepFlag_->executableReplaced().subscribe([weak](bool replaced) {
        auto self = weak.lock();
        if (self && replaced && self->notify_) self->notify_(SleepFlagController::executableReplacedText);
    });

    if (environment_.sleepWake)
        sleepWakeSubscription_ = environment_.sleepWake(SleepWakeHandlers{
            .willSleep = weakly([](StateAggregator& self) { self.macWillSleep(); }),
            .didWake = weakly([](StateAggregator& self) { self.macDidWake(); }),
            .clockOrWake = weakly([](StateAggregator& self) { self.settlePause(); }),
        });

    // The restored ends were stored without their change handlers, which would otherwise arm the
    // timers, so both are armed here.
    armPauseTimer();
    armReachableTimer();

    if (environment_.willTerminate)
        willTerminateSubscription_ =
            environment_.willTerminate(weakly([](StateAggregator& self) { self.shutdown(); }));
    if (environment_.terminateSignal)
        terminateSubscription_ = environment_.terminateSignal([weak, exit = environment_.exitProcess] {
            // The shut-down comes first because the default `exitProcess` runs no destructors.
            // `exit` was captured by value and is called even when the hub is already gone, so the
            // signal still ends the process.
            if (auto self = weak.lock()) self->shutdown();
            exit();
        });
    napActivity_ = NapActivity{"agent zumbrel watches for agents"};

    // Started after the subscriptions above, so that its first decision and sample reach the hub.
    engine_->start();

    // Writes outside the hub's own store, so neither a smoke run nor a copy running from elsewhere
    // than the install folder does it.
    if (!environment_.smokeRun && canSetUpHelper_) (void)hookInstaller_.updateOwnFiles();
    refreshHookStatuses();
    refreshLoginItem();
    // The first decision did not pass through `apply`, so what it asks of the sleep flag is sent
    // from here.
    syncSleepFlag();
    registerShortcuts();
    if (keyLayoutChanges_)
        keyLayoutSubscription_ = keyLayoutChanges_(weakly([](StateAggregator& self) { self.keyLayoutChanged(); }));
    if (environment_.desktopChanges)
        desktopSubscription_ =
            environment_.desktopChanges(weakly([](StateAggregator& self) { self.desktopChanged(); }));
    if (display_) display_->start(weakly([](StateAggregator& self) { self.engine_->requestSample(); }));
    // Holds the hub until the helper has answered.
    holding(shared_from_this(), sleepFlag_->replaceHelper(AppVersion::helperForm())).start();
}

StateAggregator::~StateAggregator() {
    // Stops timers, subscriptions and the engine, but does not call `shutdown`: clearing the sleep
    // flag with a wait for the helper belongs to that method, which must run while the hub still
    // exists.
    pauseTimer_.cancel();
    reachableTimer_.cancel();
    sleepWakeSubscription_.reset();
    keyLayoutSubscription_.reset();
    desktopSubscription_.reset();
    willTerminateSubscription_.reset();
    terminateSubscription_.reset();
    if (engine_) engine_->stop();
}

// The owner pid of an opened notice counts only while it still names a process that is
// not younger than the agent; it is brought forward when no host of the agent is found.
void StateAggregator::openNotice(const AgentNoticeTarget& target) {
    std::optional<std::int32_t> owner = target.ownerPid;
    if (owner) {
        const auto row = environment_.processRow(*owner);
        // Guards against a reused pid. For an agent started at 500.000 an owner started at
        // 500.0005 is accepted, since 0.001 s is allowed for rounding, while one started at
        // 500.002 cannot have launched it and is dropped. The agent itself is still opened, then
        // without an owner.
        if (!row || row->startTime > target.agent.startTime + 0.001) owner.reset();
    }
    (void)goToAgent(target.agent, owner);
}

// --- Published values with change handlers ---

void StateAggregator::setEnabled(bool value) {
    // Read before `set` replaces it, because the handler compares old and new. The setters below
    // follow this pattern: `set` stores and announces, and the handler does the saving and tells
    // the engine.
    const bool previous = enabled();
    if (enabled_.set(value, announcer_)) enabledChanged(previous);
}

void StateAggregator::setPause(Pause value) {
    const Pause previous = pause();
    if (pause_.set(std::move(value), announcer_)) pauseChanged(previous);
}

void StateAggregator::setReachable(Reachable value) {
    const Reachable previous = reachable();
    if (reachable_.set(std::move(value), announcer_)) reachableChanged(previous);
}

void StateAggregator::setMode(AwakeMode value) {
    const AwakeMode previous = mode();
    if (mode_.set(value, announcer_)) modeChanged(previous);
}

void StateAggregator::setSettings(DetectionSettings value) {
    const DetectionSettings previous = settings();
    if (settings_.set(std::move(value), announcer_)) settingsChanged(previous);
}

void StateAggregator::setNotices(AgentNoticeSettings value) {
    const AgentNoticeSettings previous = notices();
    if (notices_.set(value, announcer_)) noticesChanged(previous);
}

void StateAggregator::setShowMenuBarIcon(bool value) {
    // Needs no handler: the value is only saved, and nothing else in the hub has to follow it.
    if (showMenuBarIcon_.set(value, announcer_)) defaults_->setBool(showIconKey, value);
}

void StateAggregator::setLidClosedHintDismissed(bool value) {
    if (lidClosedHintDismissed_.set(value, announcer_)) defaults_->setBool(lidClosedHintKey, value);
}

void StateAggregator::enabledChanged(bool previous) {
    if (enabled() == previous) return;
    defaults_->setBool(enabledKey, enabled());
    // The new decision is asked for only when the engine held another value, so that a switch it
    // already knows does not make it decide twice.
    if (engine_->enabled() != enabled()) {
        engine_->setEnabled(enabled());
        engine_->decideAgain();
    }
    // Turning the switch in either direction ends a pause; turning it off ends stay reachable as
    // well. This agrees with the constructor, which restores no reachable end while the switch is
    // off.
    resumeNow();
    if (!enabled()) stopReachable();
}

void StateAggregator::modeChanged(AwakeMode previous) {
    if (mode() == previous) return;
    defaults_->setString(modeKey, std::string(storedText(mode())));
    if (engine_->mode() != mode()) {
        engine_->setMode(mode());
        engine_->decideAgain();
    }
}

void StateAggregator::settingsChanged(const DetectionSettings& previous) {
    const DetectionSettings& next = settings();
    if (next == previous) return;
    DetectionSettingsStore::save(next, *defaults_);
    safetyMonitor_.batteryFloorPercent = static_cast<int>(next.batteryFloorPercent);
    safetyMonitor_.batteryFloorEnabled = next.batteryFloorEnabled;
    engine_->setSettings(next);
    // These three take effect through `sampled`, which runs the safety monitor and updates the
    // display, so a change of one asks for a sample at once. Other changes return here: moving the
    // floor from 20 to 30 percent is used from the next sample on.
    if (next.batteryFloorEnabled == previous.batteryFloorEnabled &&
        next.displayOffLidClosed == previous.displayOffLidClosed && next.dimAsLidCloses == previous.dimAsLidCloses)
        return;
    engine_->requestSample();
}

void StateAggregator::noticesChanged(const AgentNoticeSettings& previous) {
    const AgentNoticeSettings& next = notices();
    if (next == previous) return;
    next.save(*defaults_);
    if (!notifier_) return;
    // The system is asked only when a notice goes from off to on. Turning one off, or changing
    // `onlyWhenAway`, leads to no question.
    if ((next.waiting && !previous.waiting) || (next.finished && !previous.finished)) notifier_->requestPermission();
}

void StateAggregator::pauseChanged(const Pause& previous) {
    if (pause().until == previous.until) return;
    storeEnd(*defaults_, pausedUntilKey, pause().until);
    engine_->setPausedUntil(pause().until);
    // The old timer still points at the previous end, so it is replaced whenever the end changes;
    // without an end it is only cancelled.
    armPauseTimer();
}

void StateAggregator::reachableChanged(const Reachable& previous) {
    if (reachable().until == previous.until) return;
    storeEnd(*defaults_, reachableUntilKey, reachable().until);
    engine_->setReachableUntil(reachable().until);
    armReachableTimer();
}

// --- Pause, stay reachable and the switch ---

void StateAggregator::writeTimedModes(const TimedModes& modes, bool reachableFirst) {
    // The caller picks the order so that the mode being cleared is written before the one being
    // started. The other way round, observers and the engine would for a moment see a pause and
    // stay reachable both running.
    if (reachableFirst) {
        setReachable(modes.reachable);
        setPause(modes.pause);
    } else {
        setPause(modes.pause);
        setReachable(modes.reachable);
    }
}

void StateAggregator::startPause(PauseChoice choice) {
    if (!enabled()) return;
    TimedModes modes{pause(), reachable()};
    modes.reachable.until.reset();
    modes.pause.start(choice, now());
    writeTimedModes(modes, /*reachableFirst=*/true);
}

void StateAggregator::resumeNow() { setPause(Pause{}); }

void StateAggregator::startReachable(ReachableChoice choice) {
    if (!enabled()) return;
    TimedModes modes{pause(), reachable()};
    modes.pause.until.reset();
    // Counted from now and not added to an end already set: a second choice made while the first
    // still runs replaces it.
    modes.reachable.until = now() + reachableLength(choice);
    writeTimedModes(modes, /*reachableFirst=*/false);
}

void StateAggregator::stopReachable() { setReachable(Reachable{}); }

void StateAggregator::toggleEnabled() {
    PauseSwitch working{enabled(), pause()};
    const Date today = now();
    // While a pause runs, the toggle ends the pause and leaves the switch on. The pause counts
    // only if its end is ahead and at most `Pause::limit` away; an end farther off, as after the
    // clock was set back, is taken as no pause, and the switch turns.
    const bool pauseActive = working.pause.until && *working.pause.until > today &&
                             *working.pause.until - today <= Pause::limit;
    if (pauseActive) {
        working.pause.until.reset();
        setPause(working.pause);
        return;
    }
    setEnabled(!working.enabled);
}

void StateAggregator::settlePause() {
    TimedModes modes{pause(), reachable()};
    const Date today = now();
    // Both modes are settled against the same moment, whichever of the two timers, a clock change
    // or a sample led here.
    modes.pause.settle(today);
    modes.reachable.settle(today);
    writeTimedModes(modes, /*reachableFirst=*/false);
    // Armed again even when neither end changed: the change handlers then did nothing, yet the
    // timer may have fired early or the clock may have moved under it.
    armPauseTimer();
    armReachableTimer();
}

void StateAggregator::armPauseTimer() {
    // Cancelled before a new one is posted, so that at most one timer of this kind is waiting,
    // however often this is called.
    pauseTimer_.cancel();
    pauseTimer_ = {};
    if (pause().until)
        pauseTimer_ = main_.postAtDate(*pause().until, weakly([](StateAggregator& self) { self.settlePause(); }));
}

void StateAggregator::armReachableTimer() {
    reachableTimer_.cancel();
    reachableTimer_ = {};
    if (reachable().until)
        reachableTimer_ =
            main_.postAtDate(*reachable().until, weakly([](StateAggregator& self) { self.settlePause(); }));
}

// --- Decisions, samples and power ---

void StateAggregator::apply(const HoldDecision& decision) {
    // Stored first, because the three calls below read `decision()` and not the argument.
    setDecision(decision);
    refreshRows();
    updatePower();
    syncSleepFlag();
    // Only the hold is new here. The other wishes are repeated from what the display already has,
    // since they come from samples and settings and are updated in `sampled`.
    if (display_ && decision.hold != display_->wanted().holding) {
        const DisplayController::Wanted wanted = display_->wanted();
        display_->update(wanted.lidClosed, decision.hold, wanted.enabled, wanted.fade, now());
    }
}

void StateAggregator::sampled(const DetectionSample& sample) {
    ++samples_;
    Hints hints(sample.sessionHints.begin(), sample.sessionHints.end());
    if (hints != sessionHints()) setSessionHints(std::move(hints));

    const FrameContext& context = sample.frame.context;
    const Date at = sample.frame.at;
    // No percentage means that the machine has no battery; `hasBattery` and the safety inputs both
    // rest on this.
    const std::optional<int> percent =
        context.batteryPercent ? std::optional<int>(static_cast<int>(*context.batteryPercent)) : std::nullopt;
    setHasBattery(percent.has_value());
    setOnBattery(context.onBattery);
    setBatteryPercent(percent);

    const SafetyInputs inputs{.batteryPercent = percent,
                              .onBattery = context.onBattery,
                              .thermalState = static_cast<int>(context.thermalState),
                              .charging = context.charging};
    const std::optional<SafetyStop> stop = safetyMonitor_.update(inputs, sample.afterGap);
    // Read before `setSafety` below replaces it. The notice goes out only when a stop begins while
    // power is held: a stop that lasts ten samples is told once, and one that follows directly on
    // another stop is not told again.
    const std::optional<SafetyStop> previous = engine_->safety();
    if (!previous && power_->held() && stop) notify_(stop->notificationText());
    // Uses the drain that `safetyMonitor_.update` has just worked out, so it has to come after
    // that call.
    if (const auto warning = noLimitWarning_.update(inputs, safetyMonitor_.drain.draining,
                                                    settings().batteryFloorEnabled, power_->held()))
        notify_(NoLimitBatteryWarning::notificationText(*warning));
    engine_->setSafety(stop);
    if (stop != previous) engine_->decideAgain();

    // Uses the controller's own clock and not the sample's wall time `at`, so that the controller
    // compares times of the same clock.
    sleepFlag_->setLastSampleAt(sleepFlag_->now());
    // A safety stop ends stay reachable for good, so it does not carry on by itself when the stop
    // is lifted later.
    if (stop && reachable().until) setReachable(Reachable{});

    announceHiddenNotice();
    // Has to come before `announceAgents`, whose sleep outlook reads the state that this call
    // stores.
    updateMacSleep(context, at);
    announceAgents(sample);
    if (display_)
        display_->update(context.lidClosed, decision().hold, settings().displayOffLidClosed, settings().dimAsLidCloses,
                         at);

    // True for an end that has passed or lies farther away than any valid choice could put it, as
    // after the clock was set back. With now at 1000 and a limit of 100, the ends 1000 and 1101
    // are beyond and 1100 is not.
    const auto beyond = [today = now()](const std::optional<Date>& end, double limit) {
        return end && (*end <= today || *end - today > limit);
    };
    if (beyond(pause().until, Pause::limit)) settlePause();
    // Reads the end afresh: `settlePause` handles both modes, so after the call above there is
    // often nothing left to do here.
    if (beyond(reachable().until, Reachable::limit)) settlePause();

    updatePower();
    sleepFlag_->refreshHealth();
    if (sleepFlag_->repairRetryDue()) retryRepair(shared_from_this()).start();
    syncSleepFlag();
    if (at - lastHelperRefresh_ >= helperRefreshInterval) refreshHelperStatus();
}

Task<void> StateAggregator::retryRepair(std::shared_ptr<StateAggregator> self) {
    // `self` lives in the coroutine's frame and keeps the hub, and with it `sleepFlag_`, until the
    // repair has ended. The flag is synced afterwards because a repaired helper may now accept it.
    Task<void> retry = sleepFlag_->retryRepairIfDue();
    co_await retry;
    self->syncSleepFlag();
}

void StateAggregator::refreshRows() {
    const HoldDecision& current = decision();
    // Built anew each time, so the labels of sessions that have ended, turned idle or are no
    // command-line agents fall away.
    Labels labels;
    for (const auto& hold : current.perAgent) {
        const AgentReading& reading = hold.reading;
        if (reading.verdict.state == ReportedState::idle || reading.kind != AgentDefinition::Kind::cli) continue;
        // The folder is looked up once per process and then kept, so a session does not change its
        // name when it changes folder. The key holds the start time beside the pid, so a reused
        // pid does not inherit a label.
        if (const auto known = sessionLabels().find(reading.identity); known != sessionLabels().end()) {
            labels.emplace(reading.identity, known->second);
            continue;
        }
        const auto folder = openFiles_->workingDirectory(reading.identity.pid);
        if (!folder || *folder == "/") continue;
        // "/home/me/project" gives "project". The root folder was left out above since it has no
        // name to show.
        std::string name = std::filesystem::path(*folder).filename().string();
        if (!name.empty()) labels.emplace(reading.identity, std::move(name));
    }
    setSessionLabels(std::move(labels));

    std::vector<AgentReading> readings;
    readings.reserve(current.perAgent.size());
    for (const auto& hold : current.perAgent)
        readings.push_back(hold.reading);
    setStateClock(stateClock().updated(readings, now()));

    refreshAgentHosts(false);
}

std::string_view StateAggregator::text(HiddenNotice notice) {
    switch (notice) {
    case HiddenNotice::helperSwitchedOff:
        return "Your computer cannot sleep. Allow the helper of agent zumbrel again in Settings > Battery and lid.";
    case HiddenNotice::helperNotResponding:
        return "agent zumbrel cannot reach its helper. Your computer will sleep when you close the lid on battery.";
    }
    return {};
}

void StateAggregator::announceHiddenNotice() {
    std::optional<HiddenNotice> notice;
    // The first case is a flag still set while no enabled helper is there to clear it. It wins
    // over the second, so one notice at most is current.
    if (sleepFlag_->helperStatus().value() != HelperStatus::enabled && sleepFlag_->sleepDisabled().value())
        notice = HiddenNotice::helperSwitchedOff;
    else if (hasBattery() && settings().stayAwakeLidClosedOnBattery &&
             sleepFlag_->setup().value() == HelperSetup::notResponding)
        notice = HiddenNotice::helperNotResponding;
    const bool iconSeen = showMenuBarIcon() && environment_.statusItemAvailable;
    if (!iconSeen && notice && notice != hiddenNotice_) notify_(std::string(text(*notice)));
    // Remembered even when the icon is seen and nothing was posted: hiding the icon later does not
    // announce a trouble that was already there. When the trouble ends this becomes empty, so its
    // return is told again.
    hiddenNotice_ = notice;
}

// --- Agent notices ---

void StateAggregator::announceAgents(const DetectionSample& sample) {
    if (!notifier_) return;
    const AgentNoticeSettings switches = notices();
    if (!switches.waiting && !switches.finished) {
        // Starts afresh while both notices are off, so that switching one on later does not
        // compare against states seen long before.
        agentNotices_ = AgentNoticeReducer{};
        sessionOwners_.clear();
        return;
    }
    const Date at = sample.frame.at;

    // An owner once resolved (or found missing) stays while its process does.
    std::unordered_map<ProcessIdentity, std::int32_t> owners;
    // Filled by the first session whose owner is not known yet, and at most once per sample; when
    // all owners are known, the running applications are not listed at all.
    std::optional<std::unordered_set<std::int32_t>> apps;
    for (const AgentReading& reading : sample.readings) {
        if (const auto known = sessionOwners_.find(reading.identity); known != sessionOwners_.end()) {
            owners.emplace(reading.identity, known->second);
            continue;
        }
        if (!apps)
            apps = environment_.desktop ? AgentOwner::runningApps(*environment_.desktop)
                                        : std::unordered_set<std::int32_t>{};
        // 0 stands for no owner found. It is remembered like a real pid, so the search is not
        // repeated with every sample, and left out of the notice input below. `desktopChanged`
        // removes the zeros so that those sessions are tried again.
        owners.emplace(reading.identity, environment_.ownerOf(reading.identity.pid, *apps).value_or(0));
    }
    // Replaced as a whole by the owners of this sample's sessions, which drops the processes that
    // have ended.
    sessionOwners_ = owners;

    AgentNoticeInput input{.readings = sample.readings, .settings = switches};
    // The folder names go in first and a name from a session's own hint then overwrites them, so
    // the hint wins where both exist.
    input.labels.insert(sessionLabels().begin(), sessionLabels().end());
    for (const auto& [identity, hint] : sample.sessionHints)
        if (hint.name) input.labels[identity] = *hint.name;
    for (const auto& [identity, owner] : owners)
        if (owner > 0) input.owners.emplace(identity, owner);
    if (switches.onlyWhenAway) {
        if (environment_.desktop) input.frontmostPid = environment_.desktop->frontPid();
        const auto idle = environment_.idleSeconds ? environment_.idleSeconds() : std::nullopt;
        // When the idle time is unknown the user counts as away, so a notice is rather sent than
        // held back.
        input.userActive = idle && *idle < userActiveSeconds;
    }
    input.active = enabled() && !pause().until;

    // A copy that is stored before anything is posted: `onDelivery` records its result in the
    // stored history by id, so the new entries must already be there, and storing afterwards could
    // overwrite that result.
    AgentNoticeHistory history = noticeHistory();
    const SleepOutlook outlook = SleepOutlook::of(sample.decision, macSleep(), at);
    const auto due = announceNotices(agentNotices_, input, outlook, at, history);
    setNoticeHistory(std::move(history)); // an unchanged history is not announced
    for (const auto& content : due)
        notifier_->post(content);
}

void StateAggregator::desktopChanged() {
    // Only the sessions without an owner are forgotten; an owner already found stays valid while
    // its process lives.
    std::erase_if(sessionOwners_, [](const auto& known) { return known.second == 0; });
    refreshAgentHosts(/*again=*/true);
}

// --- Sleep flag and helper actions ---

void StateAggregator::syncSleepFlag() {
    const bool wanted = decision().lidClosedFlag;
    if (!wanted) (void)sleepFlag_->stopWanting();
    const bool helperEnabled = sleepFlag_->helperStatus().value() == HelperStatus::enabled;
    // Gives a value only when there is something to send, which is why this method can be called
    // after every decision, sample and helper action without sending the same request again.
    if (const auto value = flagRequest_.next(wanted, helperEnabled, sleepFlag_->now()))
        sendFlag(shared_from_this(), *value).start();
}

Task<void> StateAggregator::sendFlag(std::shared_ptr<StateAggregator> self, bool value) {
    Task<bool> sending = sleepFlag_->setSleepDisabled(value);
    (void)co_await sending;
    // A failed request is noted as failed and no longer as sent, so that `next` may offer it again
    // once the retry time has come. A failure at 100 on the controller's clock sets that time to
    // 115.
    if (!self->sleepFlag_->lastSetFailed() || !self->flagRequest_.sent) co_return;
    self->flagRequest_.failed = self->flagRequest_.sent;
    self->flagRequest_.sent.reset();
    self->flagRequest_.retryAt = self->sleepFlag_->now() + flagRetrySeconds;
}

void StateAggregator::refreshHelperStatus() {
    lastHelperRefresh_ = now();
    sleepFlag_->refreshStatus();
    // Without systemd the set-up and the Battery and lid tab say why before anything is tried.
    const auto unavailable = sleepFlag_->service().unavailable();
    // Does not replace the message of a failed helper action. The line below likewise removes only
    // this method's own text once the service is available, and leaves other errors standing.
    if (unavailable && !helperError()) setHelperError(unavailable);
    if (!unavailable && helperError() == std::string(DaemonService::withoutSystemd)) setHelperError(std::nullopt);
    syncSleepFlag();
}

void StateAggregator::refreshForPreferences() {
    refreshHelperStatus();
    refreshHookStatuses();
    if (notifier_) notifier_->readPermission();
    refreshLoginItem();
}

namespace {

// The text a failed helper action leaves for the user; none when the system waits for
// the user's approval, which the set-up shows by itself.
std::optional<std::string> failureText(const HelperActionResult& result) {
    if (result) return std::nullopt;
    const auto* flagError = std::get_if<SleepFlagError>(&result.error().reason);
    if (flagError && *flagError == SleepFlagError::requiresApproval) return std::nullopt;
    return result.error().description();
}

Task<std::optional<std::string>> repairing(SleepFlagController& flag) {
    Task<void> repair = flag.repairHelper();
    co_await repair;
    // The repair reports no result of its own. An empty answer clears the helper error of an
    // earlier action.
    co_return std::nullopt;
}

Task<std::optional<std::string>> installing(SleepFlagController& flag) {
    Task<HelperActionResult> install = flag.install();
    const HelperActionResult result = co_await install;
    co_return failureText(result);
}

Task<std::optional<std::string>> allowingAgain(SleepFlagController& flag) {
    Task<HelperActionResult> allow = flag.allowAgain();
    const HelperActionResult result = co_await allow;
    co_return failureText(result);
}

Task<std::optional<std::string>> uninstalling(SleepFlagController& flag) {
    Task<HelperActionResult> uninstall = flag.uninstall();
    const HelperActionResult result = co_await uninstall;
    co_return failureText(result);
}

Task<std::optional<std::string>> removingSudoers(SleepFlagController& flag) {
    Task<std::expected<void, SudoersCleanupError>> removal = flag.sudoers().remove();
    const auto result = co_await removal;
    if (!result) co_return result.error().message;
    // Read again only after a successful removal, so that the controller learns that the entry is
    // gone.
    flag.refreshStatus();
    co_return std::nullopt;
}

} // namespace

void StateAggregator::repairHelper() {
    // The helper actions here all take this route: the function makes the task, and
    // `runHelperAction` starts it, shows its error and syncs the flag.
    runHelperAction([](StateAggregator& self) { return repairing(*self.sleepFlag_); });
}
void StateAggregator::setUpHelper() {
    runHelperAction([](StateAggregator& self) { return installing(*self.sleepFlag_); });
}
void StateAggregator::allowHelperAgain() {
    runHelperAction([](StateAggregator& self) { return allowingAgain(*self.sleepFlag_); });
}
void StateAggregator::removeHelper() {
    runHelperAction([](StateAggregator& self) { return uninstalling(*self.sleepFlag_); });
}
void StateAggregator::removeSudoersEntry() {
    runHelperAction([](StateAggregator& self) { return removingSudoers(*self.sleepFlag_); });
}

void StateAggregator::runHelperAction(HelperAction action) {
    helperActionTask(shared_from_this(), std::move(action)).start();
}

Task<void> StateAggregator::helperActionTask(std::shared_ptr<StateAggregator> self, HelperAction action) {
    // The task refers to the controller by plain reference; `self`, kept in this coroutine's
    // frame, is what holds the controller alive until the answer comes.
    Task<std::optional<std::string>> running = action(*self);
    std::optional<std::string> failure = co_await running;
    // Success gives no text, which clears the message of an earlier attempt. The flag is synced
    // next because the action may have changed whether a helper can take it.
    self->setHelperError(std::move(failure));
    self->syncSleepFlag();
}

// --- Shut-down ---

void StateAggregator::shutdown() {
    // Stopped before anything is released, so that no further sample or decision takes the hold or
    // the sleep flag back during the steps below.
    engine_->stop();
    pauseTimer_.cancel();
    reachableTimer_.cancel();
    hotKeys_->unregisterAll();
    if (display_) display_->stop();
    sleepFlag_->clearForQuit(quitWaitSeconds);
    power_->release();
    napActivity_.reset();
}

void StateAggregator::updatePower() {
    const HoldDecision& current = decision();
    const auto reason = current.headline.awakeReason();
    // Both are needed: a decision to hold whose headline gives no reason releases the power as
    // well, since there would be nothing to name the hold with.
    if (current.hold && reason) {
        power_->hold(std::string(holdPrefix) + *reason);
        return;
    }
    power_->release();
}

// --- Sleep and wake ---

void StateAggregator::updateMacSleep(const FrameContext& context, Date at) {
    if (sleepTimer_) {
        // Due on the first sample, when the power source changed and after 30 s. After a read on
        // battery at 100, a sample at 120 on battery starts none, but one at 120 on mains does.
        const bool due = !sleepTimerRead_ || sleepTimerRead_->onBattery != context.onBattery ||
                         at - sleepTimerRead_->at >= sleepTimerReadInterval;
        if (due) {
            const bool sameSource = sleepTimerRead_ && sleepTimerRead_->onBattery == context.onBattery;
            // The time is noted before the answer is there, so the next samples do not queue the
            // same read again. The old minutes stay in use meanwhile only for the same source,
            // because the sleep timer is read per source.
            sleepTimerRead_ = SleepTimerRead{.onBattery = context.onBattery,
                                             .at = at,
                                             .minutes = sameSource ? sleepTimerRead_->minutes : std::nullopt};
            // The read holds only the reader; the answer reaches the hub through the main
            // queue, and only while the stored read is still for the same power source.
            sleepTimerQueue_->post([reader = sleepTimer_, onBattery = context.onBattery, &main = main_,
                                    weak = weak_from_this()] {
                const std::optional<int> minutes = reader->sleepTimerMinutes(onBattery);
                main.post([weak, onBattery, minutes] {
                    auto self = weak.lock();
                    // If the cable is plugged in while a read for battery is on its way, the
                    // stored source has changed and the late answer is dropped.
                    if (!self || !self->sleepTimerRead_ || self->sleepTimerRead_->onBattery != onBattery) return;
                    self->sleepTimerRead_->minutes = minutes;
                });
            });
        }
    }

    bool otherAppHolds = false;
    if (assertions_) {
        auto pids = assertions_->assertingPIDs();
        // The hub's own hold would otherwise count as another application keeping the computer
        // awake.
        pids.erase(environment_.ownPid);
        otherAppHolds = !pids.empty();
    }

    setMacSleep(MacSleepState{.lidClosed = context.lidClosed,
                              .onBattery = context.onBattery,
                              .flagInUse = sleepFlag_->sleepDisabled().value(),
                              .sleepTimerMinutes = sleepTimerRead_ ? sleepTimerRead_->minutes : std::nullopt,
                              .otherAppHolds = otherAppHolds});
}

void StateAggregator::macWillSleep() {
    setSleepNote(std::nullopt);
    const HoldDecision& current = decision();
    bool agentActive = false;
    // An agent counts when it is not idle and the user's rule for it is not to ignore it; one such
    // agent is enough.
    for (const auto& hold : current.perAgent)
        agentActive = agentActive || (hold.reading.verdict.state != ReportedState::idle &&
                                      settings().rule(hold.reading.agentID) != AgentRule::ignore);
    // Kept as it was on going to sleep, because by the time `macDidWake` works out the reason, the
    // lid, the power source and the decision may all have changed.
    sleepSnapshot_ = SleepSnapshot{.at = now(),
                                   .headline = current.headline,
                                   .agentActive = agentActive,
                                   .lidClosed = environment_.lidClosed(),
                                   .onBattery = onBattery(),
                                   .helperSetUp = sleepFlag_->helperStatus().value() == HelperStatus::enabled,
                                   .lidClosedWanted = settings().stayAwakeLidClosedOnBattery,
                                   .waitingHold = settings().waitingHold};
    if (display_) display_->willSleep();
    engine_->wakeGate().announceSleep(engine_->clock().awake());
}

void StateAggregator::macDidWake() {
    wokeInFull();
    std::optional<SleepNote> note;
    // A wake without a sleep announced before it has no snapshot and leaves no note. The snapshot
    // is dropped below, so that it explains one sleep only.
    if (sleepSnapshot_)
        if (auto reason = SleepReason::reason(*sleepSnapshot_)) note = SleepNote{sleepSnapshot_->at, *reason};
    setSleepNote(note);
    sleepSnapshot_.reset();
}

void StateAggregator::wokeInFull() {
    if (display_) display_->screensWoke();
    // The gate is told of the wake before the sample is asked for, so that this sample is taken
    // with the sleep already marked as over.
    engine_->wakeGate().fullWake(engine_->clock().awake());
    engine_->requestSample();
}

} // namespace velkaro
