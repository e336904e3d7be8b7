#include "App/StateAggregator.hpp"

#include "Detection/AgentCatalog.hpp"
#include "Detection/DetectionSettingsStore.hpp"
#include "Detection/PowerContext.hpp"
#include "Detection/SystemAgentHosts.hpp"
#include "Detection/SystemProcessCensus.hpp"
#include "Platform/DesktopFacts.hpp"
#include "Shortcut/ShortcutStore.hpp"
#include "UI/Panel/Model/MenuBarVisibility.hpp"

#include <unistd.h>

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
constexpr double sleepTimerReadInterval = 30;

// Removes a key only when something is stored under it, so that reading a store that
// holds nothing to undo leaves it as it was.
void removeIfPresent(UserDefaults& defaults, std::string_view key) {
    if (defaults.object(key)) defaults.remove(key);
}

void storeEnd(UserDefaults& defaults, std::string_view key, std::optional<Date> end) {
    if (end)
        defaults.setDate(key, *end);
    else
        defaults.remove(key);
}

// The path with links resolved as far as it exists, so that an install folder reached through
// a link still counts as itself.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

std::filesystem::path ownExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : path;
}

} // namespace

AggregatorParts AggregatorParts::system(MainQueue& main, ReadableWatching& watcher, const Places& places,
                                        const std::filesystem::path& installFolder) {
    AggregatorParts parts;
    parts.defaults = openUserDefaults(places.configFolder, bundleIdentifier);
    parts.power = std::make_shared<PowerKeeper>();
    parts.hotKeys = std::make_shared<UnavailableHotKeys>();
    auto notifier = std::make_shared<Notifier>(std::make_unique<SystemNotificationCenter>(main, watcher));
    parts.notify = [weak = std::weak_ptr<Notifier>(notifier)](const std::string& text) {
        if (auto alive = weak.lock()) alive->post(text);
    };
    parts.notifier = notifier;
    // The host finder borrows the desktop's facts: both live in one block.
    struct DesktopHosts {
        std::unique_ptr<X11DesktopFacts> desktop = X11DesktopFacts::current(processEnvironment());
        SystemAgentHosts hosts{*desktop};
    };
    auto desktopHosts = std::make_shared<DesktopHosts>();
    parts.hosts = std::shared_ptr<AgentHostFinding>(desktopHosts, &desktopHosts->hosts);
    parts.loginItem = std::make_shared<SystemLoginItem>(places.configFolder, installFolder);
    parts.sleepTimer = std::make_shared<SystemSleepTimer>();
    parts.assertions = std::make_shared<SystemPowerAssertions>();
    return parts;
}

AggregatorEnvironment AggregatorEnvironment::system(MainQueue& main, ReadableWatching& watcher) {
    AggregatorEnvironment environment;
    environment.sleepWake = [&main, &watcher](SleepWakeHandlers handlers) -> std::shared_ptr<void> {
        auto events = std::make_shared<SleepWakeEvents>(main, watcher, std::move(handlers));
        (void)events->start(); // without logind, clock steps are still reported
        return events;
    };
    std::shared_ptr<DesktopFacts> desktop = X11DesktopFacts::current(processEnvironment());
    if (desktop)
        environment.applicationName = [desktop](std::int32_t pid) { return desktop->applicationName(pid); };
    return environment;
}

std::shared_ptr<StateAggregator> StateAggregator::make(AggregatorParts parts, MainQueue& main, const Clocks& clocks,
                                                       AggregatorEnvironment environment) {
    auto hub = std::make_shared<StateAggregator>(Token{}, std::move(parts), main, clocks, std::move(environment));
    hub->connect();
    return hub;
}

StateAggregator::StateAggregator(Token, AggregatorParts parts, MainQueue& main, const Clocks& clocks,
                                 AggregatorEnvironment environment)
    : main_(main), clocks_(clocks), environment_(std::move(environment)) {
    auto& env = environment_;
    if (env.runningExecutable.empty()) env.runningExecutable = ownExecutable();
    if (env.ownPid == 0) env.ownPid = static_cast<std::int32_t>(::getpid());
    if (!env.lidClosed) env.lidClosed = [] { return SystemPowerContext{}.lidClosed(); };
    if (!env.processRow) env.processRow = [](std::int32_t pid) { return SystemProcessCensus::row(pid); };

    canSetUpHelper_ = !env.runningExecutable.empty() &&
                      resolved(env.runningExecutable) == resolved(applicationPath(env.installFolder));
    hookInstaller_ = HookInstaller::forUser(env.places, env.installFolder);
    hookInstaller_.now = [&clocks] { return clocks.wallNow(); };
    sleepTimerQueue_ = env.sleepTimerQueue ? env.sleepTimerQueue
                                           : std::make_shared<ThreadQueue>("com.velkaro.sleep-timer");

    UserDefaults& defaults = *parts.defaults;
    const Date today = now();
    const bool enabled = defaults.boolean(enabledKey).value_or(true);
    const AwakeMode mode =
        awakeMode(defaults.string(modeKey).value_or(std::string{})).value_or(AwakeMode::agentWorking);
    DetectionSettings settings = DetectionSettingsStore::load(defaults, AgentCatalog::standard());

    const Pause pause = Pause::restored(defaults.date(pausedUntilKey), today);
    if (!pause.until) removeIfPresent(defaults, pausedUntilKey);
    const Reachable reachable =
        !pause.until && enabled ? Reachable::restored(defaults.date(reachableUntilKey), today) : Reachable{};
    if (!reachable.until) removeIfPresent(defaults, reachableUntilKey);

    auto collector = env.collector ? env.collector
                                   : std::make_shared<EvidenceCollector>(EvidenceCollector::Sources::system());
    auto scheduler = env.scheduler ? env.scheduler : std::make_shared<DispatchDetectionScheduler>(main);
    auto watcher = env.watcher ? env.watcher : std::make_shared<SystemDetectionWatcher>();
    engine_ = std::make_unique<DetectionEngine>(std::move(collector), std::move(scheduler), std::move(watcher), mode,
                                                enabled, pause.until, reachable.until, settings,
                                                /*safety=*/std::nullopt, AwakeClock::of(clocks),
                                                [&clocks] { return clocks.wallNow(); });

    defaults_ = std::move(parts.defaults);
    power_ = std::move(parts.power);
    hotKeys_ = std::move(parts.hotKeys);
    keyLayouts_ = std::move(parts.keyLayouts);
    notify_ = std::move(parts.notify);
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
    shortcuts.defaults = ShortcutDefaults::resolve(keyLayouts_());
    shortcutChoices_.setInitial(std::move(shortcuts));
    mode_.setInitial(mode);
    settings_.setInitial(settings);
    notices_.setInitial(AgentNoticeSettings::load(*defaults_));
    lidClosedHintDismissed_.setInitial(defaults_->boolean(lidClosedHintKey).value_or(false));
    showMenuBarIcon_.setInitial(MenuBarVisibility::isShown(*defaults_));
    decision_.setInitial(engine_->decision());

    safetyMonitor_.batteryFloorPercent = static_cast<int>(settings.batteryFloorPercent);
    safetyMonitor_.batteryFloorEnabled = settings.batteryFloorEnabled;
}

void StateAggregator::connect() {
    const std::weak_ptr<StateAggregator> weak = weak_from_this();
    // The publisher tells before it stores, and only of changed decisions: the one it holds
    // now is not handed over.
    engine_->decisionPublisher().subscribe([weak](const HoldDecision& next) {
        if (auto self = weak.lock()) self->apply(next);
    });
    engine_->setOnSample([weak](const DetectionSample& sample) {
        if (auto self = weak.lock()) self->sampled(sample);
    });

    if (notifier_) {
        notifier_->onPermission = [weak](NotificationPermission permission) {
            if (auto self = weak.lock()) self->setNotificationPermission(permission);
        };
        notifier_->onDelivery = [weak](const std::string& id, AgentNoticeDelivery delivery) {
            auto self = weak.lock();
            if (!self) return;
            AgentNoticeHistory history = self->noticeHistory();
            history.delivered(id, delivery);
            self->setNoticeHistory(std::move(history));
        };
        notifier_->onOpen = [weak](const AgentNoticeTarget& target) {
            if (auto self = weak.lock()) self->openNotice(target);
        };
        notifier_->readPermission();
    }

    if (environment_.sleepWake)
        sleepWakeSubscription_ = environment_.sleepWake(SleepWakeHandlers{
            .willSleep = weakly([](StateAggregator& self) { self.macWillSleep(); }),
            .didWake = weakly([](StateAggregator& self) { self.macDidWake(); }),
            .clockOrWake = weakly([](StateAggregator& self) { self.settlePause(); }),
        });

    armPauseTimer();
    armReachableTimer();

    engine_->start();

    if (!environment_.smokeRun && canSetUpHelper_) (void)hookInstaller_.updateOwnFiles();

    refreshHookStatuses();
    refreshLoginItem();
    registerShortcuts();
    // The keyboard layouts in use are not watched yet: `keyLayoutChanged()` has no caller.
}

StateAggregator::~StateAggregator() {
    pauseTimer_.cancel();
    reachableTimer_.cancel();
    sleepWakeSubscription_.reset();
    if (engine_) engine_->stop();
}

// The owner pid of an opened notice counts only while it still names a process that is
// not younger than the agent; it is brought forward when no host of the agent is found.
void StateAggregator::openNotice(const AgentNoticeTarget& target) {
    std::optional<std::int32_t> owner = target.ownerPid;
    if (owner) {
        const auto row = environment_.processRow(*owner);
        if (!row || row->startTime > target.agent.startTime + 0.001) owner.reset();
    }
    (void)goToAgent(target.agent, owner);
}

// --- Published values with change handlers ---

void StateAggregator::setEnabled(bool value) {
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
    if (showMenuBarIcon_.set(value, announcer_)) defaults_->setBool(showIconKey, value);
}

void StateAggregator::setLidClosedHintDismissed(bool value) {
    if (lidClosedHintDismissed_.set(value, announcer_)) defaults_->setBool(lidClosedHintKey, value);
}

void StateAggregator::enabledChanged(bool previous) {
    if (enabled() == previous) return;
    defaults_->setBool(enabledKey, enabled());
    if (engine_->enabled() != enabled()) {
        engine_->setEnabled(enabled());
        engine_->decideAgain();
    }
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
    if ((next.waiting && !previous.waiting) || (next.finished && !previous.finished)) notifier_->requestPermission();
}

void StateAggregator::pauseChanged(const Pause& previous) {
    if (pause().until == previous.until) return;
    storeEnd(*defaults_, pausedUntilKey, pause().until);
    engine_->setPausedUntil(pause().until);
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
    modes.reachable.until = now() + reachableLength(choice);
    writeTimedModes(modes, /*reachableFirst=*/false);
}

void StateAggregator::stopReachable() { setReachable(Reachable{}); }

void StateAggregator::toggleEnabled() {
    PauseSwitch working{enabled(), pause()};
    const Date today = now();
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
    modes.pause.settle(today);
    modes.reachable.settle(today);
    writeTimedModes(modes, /*reachableFirst=*/false);
    armPauseTimer();
    armReachableTimer();
}

void StateAggregator::armPauseTimer() {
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
    setDecision(decision);
    updatePower();
}

void StateAggregator::sampled(const DetectionSample& sample) {
    ++samples_;
    const FrameContext& context = sample.frame.context;
    setHasBattery(context.batteryPercent.has_value());
    setOnBattery(context.onBattery);
    setBatteryPercent(context.batteryPercent ? std::optional<int>(static_cast<int>(*context.batteryPercent))
                                             : std::nullopt);
    updateMacSleep(context, sample.frame.at);
    updatePower();
}

void StateAggregator::updatePower() {
    const HoldDecision& current = decision();
    const auto reason = current.headline.awakeReason();
    if (current.hold && reason) {
        power_->hold(std::string(holdPrefix) + *reason);
        return;
    }
    power_->release();
}

// --- Sleep and wake ---

void StateAggregator::updateMacSleep(const FrameContext& context, Date at) {
    if (sleepTimer_) {
        const bool due = !sleepTimerRead_ || sleepTimerRead_->onBattery != context.onBattery ||
                         at - sleepTimerRead_->at >= sleepTimerReadInterval;
        if (due) {
            const bool sameSource = sleepTimerRead_ && sleepTimerRead_->onBattery == context.onBattery;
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
                    if (!self || !self->sleepTimerRead_ || self->sleepTimerRead_->onBattery != onBattery) return;
                    self->sleepTimerRead_->minutes = minutes;
                });
            });
        }
    }

    bool otherAppHolds = false;
    if (assertions_) {
        auto pids = assertions_->assertingPIDs();
        pids.erase(environment_.ownPid);
        otherAppHolds = !pids.empty();
    }

    setMacSleep(MacSleepState{.lidClosed = context.lidClosed,
                              .onBattery = context.onBattery,
                              .flagInUse = false, // no sleep-flag controller yet
                              .sleepTimerMinutes = sleepTimerRead_ ? sleepTimerRead_->minutes : std::nullopt,
                              .otherAppHolds = otherAppHolds});
}

void StateAggregator::macWillSleep() {
    setSleepNote(std::nullopt);
    const HoldDecision& current = decision();
    bool agentActive = false;
    for (const auto& hold : current.perAgent)
        agentActive = agentActive || (hold.reading.verdict.state != ReportedState::idle &&
                                      settings().rule(hold.reading.agentID) != AgentRule::ignore);
    sleepSnapshot_ = SleepSnapshot{.at = now(),
                                   .headline = current.headline,
                                   .agentActive = agentActive,
                                   .lidClosed = environment_.lidClosed(),
                                   .onBattery = onBattery(),
                                   .helperSetUp = false, // no sleep-flag helper yet
                                   .lidClosedWanted = settings().stayAwakeLidClosedOnBattery,
                                   .waitingHold = settings().waitingHold};
    engine_->wakeGate().announceSleep(engine_->clock().awake());
}

void StateAggregator::macDidWake() {
    wokeInFull();
    std::optional<SleepNote> note;
    if (sleepSnapshot_)
        if (auto reason = SleepReason::reason(*sleepSnapshot_)) note = SleepNote{sleepSnapshot_->at, *reason};
    setSleepNote(note);
    sleepSnapshot_.reset();
}

void StateAggregator::wokeInFull() {
    engine_->wakeGate().fullWake(engine_->clock().awake());
    engine_->requestSample();
}

} // namespace velkaro
