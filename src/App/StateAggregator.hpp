#pragma once

#include "App/LoginItem.hpp"
#include "App/Notifier.hpp"
#include "App/PowerKeeper.hpp"
#include "App/SleepWakeEvents.hpp"
#include "Detection/AgentHost.hpp"
#include "Detection/AgentNotices.hpp"
#include "Detection/DetectionEngine.hpp"
#include "Detection/Hooks/HookConfigEditor.hpp"
#include "Detection/Hooks/HookInstaller.hpp"
#include "Detection/PowerAssertions.hpp"
#include "Detection/SleepOutlook.hpp"
#include "Detection/SleepTimer.hpp"
#include "Detection/TimedModes.hpp"
#include "Models/AwakeMode.hpp"
#include "Models/PublishedOnChange.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/Defaults.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/Places.hpp"
#include "Platform/Queue.hpp"
#include "Detection/OpenFiles.hpp"
#include "Platform/DesktopFacts.hpp"
#include "Platform/Task.hpp"
#include "Power/DisplayController.hpp"
#include "Power/SafetyMonitor.hpp"
#include "Power/SleepFlagController.hpp"
#include "Shortcut/HotKeys.hpp"
#include "Shortcut/KeyLayout.hpp"
#include "Power/SleepFlagRequest.hpp"
#include "UI/Panel/Model/PanelInput.hpp"
#include "UI/Panel/Model/PreferencesTab.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace velkaro {

// The collaborators of the state hub that touch the system. `system()` builds the real
// ones; tests and a smoke run hand in their own. Optional ones may be null.
struct AggregatorParts {
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<SleepFlagController> sleepFlag; // over `defaults`
    std::shared_ptr<PowerHolding> power;
    std::shared_ptr<HotKeyRegistering> hotKeys;
    std::shared_ptr<DisplayController> display;     // optional
    std::function<void(const std::string&)> notify; // the plain one-line notice
    std::shared_ptr<AgentNotifying> notifier;        // optional
    std::shared_ptr<AgentHostFinding> hosts;         // optional
    std::shared_ptr<LoginItemManaging> loginItem;
    std::shared_ptr<SleepTimerReading> sleepTimer;       // optional
    std::shared_ptr<PowerAssertionListing> assertions;   // optional
    // The keyboard layouts in use as last read, never waiting for a read. None: the American
    // defaults apply.
    std::function<KeyLayouts()> keyLayouts = [] { return KeyLayouts{}; };
    // Subscribes a handler, run on the main thread, to the changes of the keyboard layouts
    // in use (`keyLayouts` then answers with the new ones) for as long as the returned
    // object is kept; none: no subscription.
    std::function<std::shared_ptr<void>(std::function<void()>)> keyLayoutChanges = nullptr;

    // The user defaults of the application's domain, the sleep-flag controller over the
    // helper's socket, its systemd units and the legacy administrator entry, a
    // `PowerKeeper`, the display controller over sysfs, logind and the X display of
    // $DISPLAY, the `Notifier` on the desktop's notification server with `notify` posting
    // through it, the hosts of agents on the X11 desktop, the XDG autostart login item, the
    // sleep timer, logind's locks, the keyboard layouts of the X display's keymap with
    // their changes, and global hot keys on the X display (refused in a Wayland session).
    // What waits on the X server (the desktop, the idle time, display sleep, screen changes,
    // the keymap) runs on threads of its own.
    // `main` and `watcher` are the main loop these run on; they must outlive the parts.
    [[nodiscard]] static AggregatorParts system(MainQueue& main, ReadableWatching& watcher,
                                                const Places& places = Places::current(),
                                                const std::filesystem::path& installFolder = defaultInstallFolder);
};

// What the hub is built on besides its parts: the detection engine's collector, scheduler
// and watcher, the lid and process readers, the system's sleep and wake notifications, and
// where the application runs from. Empty fields take the system's.
struct AggregatorEnvironment {
    std::shared_ptr<EvidenceCollecting> collector;  // none: the system's sources
    std::shared_ptr<DetectionScheduling> scheduler; // none: its own detection queue over the main queue
    std::shared_ptr<DetectionWatching> watcher;     // none: the system's file and process watch
    std::shared_ptr<TaskQueue> sleepTimerQueue;     // none: its own thread "com.velkaro.sleep-timer"
    std::function<bool()> lidClosed;                // none: logind's, read now
    // One process, read afresh; none: the process table's.
    std::function<std::optional<ProcessInfoRow>(std::int32_t pid)> processRow;
    // Subscribes the handlers to the system's sleep, wake and clock-step notifications for as
    // long as the returned object is kept; none: no subscription.
    std::function<std::shared_ptr<void>(SleepWakeHandlers)> sleepWake;
    // Subscribes a handler to the application's will-terminate, and one to SIGTERM, each
    // for as long as the returned object is kept; none: no subscription. Both run on the
    // main thread.
    std::function<std::shared_ptr<void>(std::function<void()>)> willTerminate;
    std::function<std::shared_ptr<void>(std::function<void()>)> terminateSignal;
    std::function<void()> exitProcess; // after SIGTERM's shut-down; none: ends the process with status 0
    // The desktop the owners of agents and the front application are read from; none: no
    // owners and no front application.
    std::shared_ptr<DesktopFacts> desktop;
    // Subscribes a handler, run on the main thread, to the changes of the desktop's
    // applications (a desktop that answers from its last reading tells when a new one
    // differs) for as long as the returned object is kept; none: no subscription. Owners
    // found missing are looked for again after a change, and the agents' hosts looked up anew.
    std::function<std::shared_ptr<void>(std::function<void()>)> desktopChanges;
    // The owning application among `apps` of an agent process; none: the process table's.
    std::function<std::optional<std::int32_t>(std::int32_t pid, const std::unordered_set<std::int32_t>& apps)>
        ownerOf;
    // Seconds since the user's last input, never waiting for the display server; none (or
    // an unknown answer): the user counts as not at the machine.
    std::function<std::optional<double>()> idleSeconds;
    std::shared_ptr<OpenFileListing> openFiles; // none: the process table's working folders
    Places places = Places::current();
    std::filesystem::path installFolder = defaultInstallFolder;
    std::filesystem::path runningExecutable; // empty: this process's
    std::int32_t ownPid = 0;                 // 0: this process's
    bool smokeRun = false;                   // a smoke run updates no plug-in files
    // False when the desktop has no tray: the icon is never seen, whatever its setting.
    bool statusItemAvailable = true;

    // The sleep and wake notifications from logind through `SleepWakeEvents` on `main`,
    // SIGTERM through a signalfd on `watcher` (block it in every thread first), the X11
    // desktop (application names, running applications, the front window) and the X
    // server's idle time of $DISPLAY, each read on a thread of its own.
    [[nodiscard]] static AggregatorEnvironment system(MainQueue& main, ReadableWatching& watcher);
};

// The one state object of the application: owns the detection engine and every collaborator
// that touches the system, publishes what the panel and the preferences show, persists the
// user's choices, and turns the hold decision into power holds. Main thread only.
//
// Every published value is written through its setter: an equal value does nothing; a
// different one is announced on `objectWillChange()` first, then stored, then its change
// handler runs with the previous value. Closures handed out hold the hub weakly.
class StateAggregator : public std::enable_shared_from_this<StateAggregator> {
  public:
    // The awake reason of held locks is this followed by the headline's reason.
    static constexpr std::string_view holdPrefix = "agent zumbrel: ";

    // Builds the hub and starts its engine with an immediate first sample. "The current
    // date" is `clocks.wallNow()`. `main` and `clocks` must outlive the hub.
    [[nodiscard]] static std::shared_ptr<StateAggregator> make(AggregatorParts parts, MainQueue& main, const Clocks& clocks,
                                                               AggregatorEnvironment environment = {});
    ~StateAggregator();
    StateAggregator(const StateAggregator&) = delete;
    StateAggregator& operator=(const StateAggregator&) = delete;

    [[nodiscard]] WillChangeAnnouncer& objectWillChange() { return announcer_; }

    // Published values with their setters.
    [[nodiscard]] bool enabled() const { return enabled_.value(); }
    void setEnabled(bool value);
    [[nodiscard]] const Pause& pause() const { return pause_.value(); }
    void setPause(Pause value);
    [[nodiscard]] const Reachable& reachable() const { return reachable_.value(); }
    void setReachable(Reachable value);
    [[nodiscard]] AwakeMode mode() const { return mode_.value(); }
    void setMode(AwakeMode value);
    [[nodiscard]] const DetectionSettings& settings() const { return settings_.value(); }
    void setSettings(DetectionSettings value);
    [[nodiscard]] const AgentNoticeSettings& notices() const { return notices_.value(); }
    void setNotices(AgentNoticeSettings value);
    [[nodiscard]] NotificationPermission notificationPermission() const { return notificationPermission_.value(); }
    void setNotificationPermission(NotificationPermission value) { notificationPermission_.set(value, announcer_); }
    [[nodiscard]] const AgentNoticeHistory& noticeHistory() const { return noticeHistory_.value(); }
    void setNoticeHistory(AgentNoticeHistory value) { noticeHistory_.set(std::move(value), announcer_); }
    [[nodiscard]] bool showMenuBarIcon() const { return showMenuBarIcon_.value(); }
    void setShowMenuBarIcon(bool value);
    // Whether the desktop has a tray for the icon now; not announced.
    [[nodiscard]] bool statusItemAvailable() const { return environment_.statusItemAvailable; }
    void setStatusItemAvailable(bool available) { environment_.statusItemAvailable = available; }
    [[nodiscard]] PreferencesTab preferencesTab() const { return preferencesTab_.value(); }
    void setPreferencesTab(PreferencesTab value) { preferencesTab_.set(value, announcer_); }
    [[nodiscard]] bool showsOtherTools() const { return showsOtherTools_.value(); }
    void setShowsOtherTools(bool value) { showsOtherTools_.set(value, announcer_); }
    [[nodiscard]] LoginItemState loginItem() const { return loginItem_.value(); }
    void setLoginItem(LoginItemState value) { loginItem_.set(value, announcer_); }
    [[nodiscard]] const std::optional<std::string>& loginItemError() const { return loginItemError_.value(); }
    void setLoginItemError(std::optional<std::string> value) { loginItemError_.set(std::move(value), announcer_); }
    [[nodiscard]] const std::optional<SleepNote>& sleepNote() const { return sleepNote_.value(); }
    void setSleepNote(std::optional<SleepNote> value) { sleepNote_.set(std::move(value), announcer_); }
    [[nodiscard]] const HoldDecision& decision() const { return decision_.value(); }
    void setDecision(HoldDecision value) { decision_.set(std::move(value), announcer_); }
    using Labels = std::unordered_map<ProcessIdentity, std::string>;
    [[nodiscard]] const Labels& sessionLabels() const { return sessionLabels_.value(); }
    void setSessionLabels(Labels value) { sessionLabels_.set(std::move(value), announcer_); }
    using Hints = std::unordered_map<ProcessIdentity, SessionHint>;
    [[nodiscard]] const Hints& sessionHints() const { return sessionHints_.value(); }
    void setSessionHints(Hints value) { sessionHints_.set(std::move(value), announcer_); }
    using Hosts = std::unordered_map<ProcessIdentity, std::optional<std::string>>;
    [[nodiscard]] const Hosts& agentHosts() const { return agentHosts_.value(); }
    void setAgentHosts(Hosts value) { agentHosts_.set(std::move(value), announcer_); }
    [[nodiscard]] const StateClock& stateClock() const { return stateClock_.value(); }
    void setStateClock(StateClock value) { stateClock_.set(std::move(value), announcer_); }
    [[nodiscard]] bool lidClosedHintDismissed() const { return lidClosedHintDismissed_.value(); }
    void setLidClosedHintDismissed(bool value);
    [[nodiscard]] bool hasBattery() const { return hasBattery_.value(); }
    void setHasBattery(bool value) { hasBattery_.set(value, announcer_); }
    [[nodiscard]] bool onBattery() const { return onBattery_.value(); }
    void setOnBattery(bool value) { onBattery_.set(value, announcer_); }
    [[nodiscard]] std::optional<int> batteryPercent() const { return batteryPercent_.value(); }
    void setBatteryPercent(std::optional<int> value) { batteryPercent_.set(value, announcer_); }
    [[nodiscard]] const MacSleepState& macSleep() const { return macSleep_.value(); }
    void setMacSleep(MacSleepState value) { macSleep_.set(std::move(value), announcer_); }
    // Why no lock holds the machine though the decision wants one (the power holder's
    // `failure()`); none while locks work or nothing is wanted.
    [[nodiscard]] const std::optional<std::string>& holdFailure() const { return holdFailure_.value(); }
    void setHoldFailure(std::optional<std::string> value) { holdFailure_.set(std::move(value), announcer_); }
    [[nodiscard]] const std::optional<std::string>& helperError() const { return helperError_.value(); }
    void setHelperError(std::optional<std::string> value) { helperError_.set(std::move(value), announcer_); }
    using HookStatuses = std::map<std::string, HookStatus>;
    [[nodiscard]] const HookStatuses& hookStatuses() const { return hookStatuses_.value(); }
    void setHookStatuses(HookStatuses value) { hookStatuses_.set(std::move(value), announcer_); }
    using HookErrors = std::map<std::string, std::string>;
    [[nodiscard]] const HookErrors& hookErrors() const { return hookErrors_.value(); }
    void setHookErrors(HookErrors value) { hookErrors_.set(std::move(value), announcer_); }

    // Whether the helper may be set up and the login item used: the application runs from
    // its install folder.
    [[nodiscard]] bool canSetUpHelper() const { return canSetUpHelper_; }
    // The executable the application runs from; empty when it cannot be read.
    [[nodiscard]] const std::filesystem::path& runningExecutable() const { return environment_.runningExecutable; }
    [[nodiscard]] const HookInstaller& hookInstaller() const { return hookInstaller_; }
    [[nodiscard]] DetectionEngine& engine() { return *engine_; }
    // The agent notifier; null when the application runs with parts that post nothing.
    [[nodiscard]] AgentNotifying* notifier() const { return notifier_.get(); }
    // The display controller; null without display or lid handling.
    [[nodiscard]] const DisplayController* display() const { return display_.get(); }
    [[nodiscard]] int samples() const { return samples_; } // samples handed over so far
    [[nodiscard]] const SafetyMonitor& safetyMonitor() const { return safetyMonitor_; }
    [[nodiscard]] const std::optional<SleepSnapshot>& sleepSnapshot() const { return sleepSnapshot_; }
    struct SleepTimerRead {
        bool onBattery = false;
        Date at = 0;
        std::optional<int> minutes{};
        bool operator==(const SleepTimerRead&) const = default;
    };
    [[nodiscard]] const std::optional<SleepTimerRead>& sleepTimerRead() const { return sleepTimerRead_; }
    // The pending end-of-pause and end-of-reachable timers (default handles when none).
    [[nodiscard]] const TimerHandle& pauseTimer() const { return pauseTimer_; }
    [[nodiscard]] const TimerHandle& reachableTimer() const { return reachableTimer_; }

    // Pause, stay reachable and the switch. Starting one timed mode ends the other; neither
    // starts while the switch is off.
    void startPause(PauseChoice choice);
    void resumeNow();
    void startReachable(ReachableChoice choice);
    void stopReachable();
    // The switch's shortcut: ends an active pause, else flips the switch.
    void toggleEnabled();
    // Drops pause and reachable ends that have passed or lie beyond their limit, and re-arms
    // both timers.
    void settlePause();

    // The system's sleep and wake. Did-wake is a full wake too.
    void macWillSleep();
    void macDidWake();
    void wokeInFull();

    // Holds while the published decision holds with an awake reason, else releases.
    void updatePower();

    // The helper: reads its status anew and brings the flag in line; the user's actions
    // each run as a task on the main queue, leave a failure's text in `helperError` (none
    // after a success, and none when the system waits for the user's approval) and bring
    // the flag in line afterwards.
    void refreshHelperStatus();
    void repairHelper();
    void setUpHelper();
    void allowHelperAgain();
    void removeHelper();
    void removeSudoersEntry();
    // Each showing of the settings window: the helper's status (and the flag), the hook
    // statuses, the notification permission (its answer arrives later) and the login item
    // are read anew.
    void refreshForPreferences();

    // Stops the engine and the timers, puts the display back, clears the sleep flag
    // (blocking up to 2 s for the helper's answer) and releases the power holds. Harmless
    // to call again.
    void shutdown();

    // The helper notices posted while the menu-bar icon is hidden.
    enum class HiddenNotice { helperSwitchedOff, helperNotResponding };
    [[nodiscard]] static std::string_view text(HiddenNotice notice);

    [[nodiscard]] SleepFlagController& sleepFlag() { return *sleepFlag_; }
    [[nodiscard]] const SleepFlagRequest& flagRequest() const { return flagRequest_; }
    [[nodiscard]] std::optional<HiddenNotice> hiddenNotice() const { return hiddenNotice_; }
    [[nodiscard]] Date lastHelperRefresh() const { return lastHelperRefresh_; }
    [[nodiscard]] bool napActivityHeld() const { return napActivity_.has_value(); }

    // --- Agent, hook, login-item and shortcut commands; panel input ---
    // Commands never fail outward: failures become published values.

    [[nodiscard]] const ShortcutChoices& shortcutChoices() const { return shortcutChoices_.value(); }
    void setShortcutChoices(ShortcutChoices value) { shortcutChoices_.set(std::move(value), announcer_); }
    using ShortcutProblems = std::map<ShortcutAction, ShortcutProblem>; // no entry: no problem
    [[nodiscard]] const ShortcutProblems& shortcutProblems() const { return shortcutProblems_.value(); }
    void setShortcutProblems(ShortcutProblems value) { shortcutProblems_.set(std::move(value), announcer_); }
    [[nodiscard]] bool recordingShortcut() const { return recordingShortcut_; }

    // `automatic` removes the agent's rule; any other rule is set. Saved through `settings`.
    void setRule(AgentRule rule, const std::string& agentID);
    // Brings the host application of the agent with exactly this identity forward, else the
    // fallback application. False (and the host names looked up again) when there is no host
    // finder, no host and no fallback, or bringing forward failed.
    bool goToAgent(const ProcessIdentity& agent, std::optional<std::int32_t> fallbackApp);
    // Installs (`on`) or removes the entry's hooks; a failure's message lands in
    // `hookErrors`, a success clears it. The statuses are read again either way.
    void setHooks(const HookCatalogEntry& entry, bool on);
    // Reads every catalog entry's status from disk and publishes them.
    void refreshHookStatuses();
    // Registers or removes the login item unless it is unavailable or already so; a failure's
    // description lands in `loginItemError`.
    void setOpenAtLogin(bool on);
    void refreshLoginItem();
    // Records a shortcut for the action (none clears it) unless it needs a modifier, is taken
    // by the system or is recorded for the other action; then only the problem is published.
    void setShortcut(const std::optional<Shortcut>& shortcut, ShortcutAction action);
    // Forgets what was recorded or cleared for the action: its default applies again.
    void resetShortcut(ShortcutAction action);
    // While the user records a shortcut no hot key is held and no problem shown; both come
    // back when recording ends.
    void setShortcutRecording(bool recording);
    // Fits the defaults to the keyboard layouts now in use; re-registers when they changed
    // and no shortcut is being recorded.
    void keyLayoutChanged();
    // Looks up the host application names of the decision's agents: all of them when
    // `again`, else those not looked up yet.
    void refreshAgentHosts(bool again);

    // What the panel is told of the sleep-flag helper.
    struct PanelHelperFacts {
        HelperStatus status = HelperStatus::notRegistered;
        bool sleepDisabled = false;
        HelperSetup setup = HelperSetup::notSetUp;
        bool repairTried = false;
        bool wasSetUp = false; // the helper was enabled once on this machine
        std::optional<HelperSilence> silence{};
    };
    // Everything the panel shows, as of now.
    [[nodiscard]] PanelInput panelInput() const { return panelInput(helperFacts()); }
    [[nodiscard]] PanelInput panelInput(const PanelHelperFacts& helper) const;

  private:
    [[nodiscard]] PanelHelperFacts helperFacts() const;
    // Registers the action's shortcut in force and publishes its problem.
    void registerShortcut(ShortcutAction action);
    void registerShortcuts();
    void saveShortcutChoices(ShortcutChoices choices);

    PublishedOnChange<ShortcutChoices> shortcutChoices_;
    PublishedOnChange<ShortcutProblems> shortcutProblems_;
    std::shared_ptr<HotKeyRegistering> hotKeys_;
    std::function<KeyLayouts()> keyLayouts_;
    std::function<std::shared_ptr<void>(std::function<void()>)> keyLayoutChanges_;
    std::shared_ptr<void> keyLayoutSubscription_;
    bool recordingShortcut_ = false;
    std::map<ShortcutAction, int> hotKeyRequests_; // of each action so far, so that a late answer is known
    // --- end of commands ---

  private:
    struct Token {};

  public:
    // Through `make` only.
    StateAggregator(Token, AggregatorParts parts, MainQueue& main, const Clocks& clocks,
                    AggregatorEnvironment environment);

  private:
    void connect(); // the steps that hand out closures
    [[nodiscard]] Date now() const { return clocks_.wallNow(); }

    void enabledChanged(bool previous);
    void pauseChanged(const Pause& previous);
    void reachableChanged(const Reachable& previous);
    void modeChanged(AwakeMode previous);
    void settingsChanged(const DetectionSettings& previous);
    void noticesChanged(const AgentNoticeSettings& previous);
    void armPauseTimer();
    void armReachableTimer();
    void writeTimedModes(const TimedModes& modes, bool reachableFirst);

    void apply(const HoldDecision& decision);
    void sampled(const DetectionSample& sample);
    void refreshRows();
    void announceHiddenNotice();
    void announceAgents(const DetectionSample& sample);
    // The desktop's applications changed: owners found missing may be there now, and hosts.
    void desktopChanged();
    void updateMacSleep(const FrameContext& context, Date at);
    void openNotice(const AgentNoticeTarget& target);

    void syncSleepFlag();
    Task<void> sendFlag(std::shared_ptr<StateAggregator> self, bool value);
    Task<void> retryRepair(std::shared_ptr<StateAggregator> self);
    using HelperAction = std::function<Task<std::optional<std::string>>(StateAggregator&)>;
    // Runs `action` (its failure text, or none) as a task that holds the hub.
    void runHelperAction(HelperAction action);
    static Task<void> helperActionTask(std::shared_ptr<StateAggregator> self, HelperAction action);

    template <class Body> [[nodiscard]] std::function<void()> weakly(Body body) {
        return [weak = weak_from_this(), body = std::move(body)] {
            if (auto self = weak.lock()) body(*self);
        };
    }

    MainQueue& main_;
    const Clocks& clocks_;
    AggregatorEnvironment environment_;
    WillChangeAnnouncer announcer_;

    PublishedOnChange<bool> enabled_{true};
    PublishedOnChange<Pause> pause_;
    PublishedOnChange<Reachable> reachable_;
    PublishedOnChange<AwakeMode> mode_{AwakeMode::agentWorking};
    PublishedOnChange<DetectionSettings> settings_;
    PublishedOnChange<AgentNoticeSettings> notices_;
    PublishedOnChange<NotificationPermission> notificationPermission_{NotificationPermission::notAsked};
    PublishedOnChange<AgentNoticeHistory> noticeHistory_;
    PublishedOnChange<bool> showMenuBarIcon_{true};
    PublishedOnChange<PreferencesTab> preferencesTab_{PreferencesTab::general};
    PublishedOnChange<bool> showsOtherTools_{false};
    PublishedOnChange<LoginItemState> loginItem_{LoginItemState::unavailable};
    PublishedOnChange<std::optional<std::string>> loginItemError_;
    PublishedOnChange<std::optional<SleepNote>> sleepNote_;
    PublishedOnChange<HoldDecision> decision_;
    PublishedOnChange<Labels> sessionLabels_;
    PublishedOnChange<Hints> sessionHints_;
    PublishedOnChange<Hosts> agentHosts_;
    PublishedOnChange<StateClock> stateClock_;
    PublishedOnChange<bool> lidClosedHintDismissed_{false};
    PublishedOnChange<bool> hasBattery_{true};
    PublishedOnChange<bool> onBattery_{false};
    PublishedOnChange<std::optional<int>> batteryPercent_;
    PublishedOnChange<MacSleepState> macSleep_;
    PublishedOnChange<std::optional<std::string>> holdFailure_;
    PublishedOnChange<std::optional<std::string>> helperError_;
    PublishedOnChange<HookStatuses> hookStatuses_;
    PublishedOnChange<HookErrors> hookErrors_;

    bool canSetUpHelper_ = false;
    HookInstaller hookInstaller_;
    std::unique_ptr<DetectionEngine> engine_;
    int samples_ = 0;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<SleepFlagController> sleepFlag_;
    std::shared_ptr<PowerHolding> power_;
    std::shared_ptr<DisplayController> display_;
    std::function<void(const std::string&)> notify_;
    std::shared_ptr<AgentNotifying> notifier_;
    std::shared_ptr<AgentHostFinding> hosts_;
    std::shared_ptr<LoginItemManaging> loginItemService_;
    std::shared_ptr<SleepTimerReading> sleepTimer_;
    std::shared_ptr<PowerAssertionListing> assertions_;
    std::shared_ptr<TaskQueue> sleepTimerQueue_;
    std::optional<SleepTimerRead> sleepTimerRead_;
    std::optional<SleepSnapshot> sleepSnapshot_;
    std::shared_ptr<OpenFileListing> openFiles_;
    SafetyMonitor safetyMonitor_;
    NoLimitBatteryWarning noLimitWarning_;
    AgentNoticeReducer agentNotices_;
    std::unordered_map<ProcessIdentity, std::int32_t> sessionOwners_; // 0: no owner found
    SleepFlagRequest flagRequest_;
    std::optional<HiddenNotice> hiddenNotice_;
    Date lastHelperRefresh_ = -std::numeric_limits<Date>::infinity();
    struct NapActivity {
        std::string reason; // nothing keeps a process from running on Linux: a token only
    };
    std::optional<NapActivity> napActivity_;
    std::shared_ptr<void> willTerminateSubscription_;
    std::shared_ptr<void> terminateSubscription_;
    TimerHandle pauseTimer_;
    TimerHandle reachableTimer_;
    std::shared_ptr<void> sleepWakeSubscription_;
    std::shared_ptr<void> desktopSubscription_;
};

} // namespace velkaro
