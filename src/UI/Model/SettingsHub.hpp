#pragma once

#include "Detection/AgentNotices.hpp"
#include "Detection/AgentNoticesText.hpp"
#include "Detection/DetectionSettings.hpp"
#include "Detection/HoldPolicy.hpp"
#include "Detection/Hooks/HookCatalog.hpp"
#include "Detection/Hooks/HookConfigEditor.hpp"
#include "Models/AwakeMode.hpp"
#include "Models/LoginItemStatus.hpp"
#include "Models/NotificationPermission.hpp"
#include "Power/HelperService.hpp"
#include "Power/SleepFlagController.hpp"
#include "UI/Panel/Model/PreferencesTab.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace velkaro {

// What the preferences and the setup window read of the application's state hub and ask
// of it: plain values and commands, no Qt. The application implements it over its state
// hub; tests use a fake. Main thread only.
//
// It grows by area: a window that needs another value or command of the hub adds a
// member here, under its area's heading, and implements it in the application's adapter
// and in the tests' fake.
class SettingsHub {
  public:
    virtual ~SettingsHub() = default;

    // --- Changes
    using Subscription = std::size_t;
    // `changed` runs on the main thread after one or more of the values below changed,
    // once they hold their new values; several changes in one turn may come as one call.
    virtual Subscription subscribe(std::function<void()> changed) = 0;
    virtual void unsubscribe(Subscription subscription) = 0;

    // --- Detection
    [[nodiscard]] virtual const HoldDecision& decision() const = 0;
    [[nodiscard]] virtual const DetectionSettings& settings() const = 0;
    // Whether this machine has a battery, as of the last sample.
    [[nodiscard]] virtual bool hasBattery() const = 0;

    // --- Hooks
    // By catalog entry id: every entry's status; `configMissing` where the agent is not set
    // up on this machine.
    [[nodiscard]] virtual const std::map<std::string, HookStatus>& hookStatuses() const = 0;
    // By catalog entry id: the message of the entry's last failed install or removal.
    [[nodiscard]] virtual const std::map<std::string, std::string>& hookErrors() const = 0;
    virtual void refreshHookStatuses() = 0;
    // Installs (`on`) or removes the entry's hooks; a failure's message lands in
    // `hookErrors`, a success removes it; the statuses are read again either way.
    virtual void setHooks(const HookCatalogEntry& entry, bool on) = 0;
    // The install folder whose hook command the hook entries run.
    [[nodiscard]] virtual std::filesystem::path installFolder() const = 0;

    // --- Sleep-flag helper
    // The application runs from its install folder: the helper may be set up and the
    // login item used.
    [[nodiscard]] virtual bool canSetUpHelper() const = 0;
    [[nodiscard]] virtual HelperStatus helperStatus() const = 0;
    // The description of the last failed helper action.
    [[nodiscard]] virtual const std::optional<std::string>& helperError() const = 0;
    // Reads the helper's status anew and brings the sleep flag in line with it.
    virtual void refreshHelperStatus() = 0;
    // Starts the helper's set-up and returns at once; the outcome arrives as a change.
    virtual void setUpHelper() = 0;
    // Lifts an administrator's switching off of the helper and registers it again; a
    // failure ends in `helperError`.
    virtual void allowHelperAgain() = 0;

    // --- Login item
    [[nodiscard]] virtual LoginItemState loginItem() const = 0;
    virtual void refreshLoginItem() = 0;
    // Nothing when the login item is unavailable or already as asked.
    virtual void setOpenAtLogin(bool on) = 0;

    // --- Preferences: General, Notifications and Agents tabs
    // A different value is stored and takes effect at once (saved, handed to detection,
    // which decides again); an equal one changes nothing. The same holds for every setter
    // below.
    virtual void setSettings(DetectionSettings settings) = 0;
    [[nodiscard]] virtual AwakeMode mode() const = 0;
    virtual void setMode(AwakeMode mode) = 0;
    [[nodiscard]] virtual bool showMenuBarIcon() const = 0;
    virtual void setShowMenuBarIcon(bool show) = 0;
    // The description of the last failed login-item change; none after a successful one.
    [[nodiscard]] virtual const std::optional<std::string>& loginItemError() const = 0;
    [[nodiscard]] virtual const AgentNoticeSettings& notices() const = 0;
    // Turning `waiting` or `finished` on asks the desktop for permission to notify.
    virtual void setNotices(AgentNoticeSettings notices) = 0;
    [[nodiscard]] virtual NotificationPermission notificationPermission() const = 0;
    [[nodiscard]] virtual const AgentNoticeHistory& noticeHistory() const = 0;
    // Opens the desktop's notification settings; nothing when no notifier posts.
    virtual void openNotificationSettings() = 0;
    // Whether a known notification settings program of the desktop is installed.
    [[nodiscard]] virtual bool canOpenNotificationSettings() const = 0;
    // A request to bring the Agents tab's other tools into view; the tab sets it back.
    [[nodiscard]] virtual bool showsOtherTools() const = 0;
    virtual void setShowsOtherTools(bool shows) = 0;

    // --- Preferences window
    // The tab shown; `general` at start, never stored. Other parts of the application may
    // set it before they open the window.
    [[nodiscard]] virtual PreferencesTab preferencesTab() const = 0;
    virtual void setPreferencesTab(PreferencesTab tab) = 0;
    // Each showing of the window: the helper's status (and the sleep flag), the hook
    // statuses, the notification permission (whose answer arrives later as a change) and
    // the login item are read anew.
    virtual void refreshForPreferences() = 0;

    // --- Preferences: Battery and lid, About tabs
    // The helper's state as the user sees it, and whether a repair was tried in the
    // current trouble.
    [[nodiscard]] virtual HelperSetup helperSetup() const = 0;
    [[nodiscard]] virtual bool helperRepairTried() const = 0;
    // Why the system has not yet let the helper hold the lid closed, once that has lasted
    // (`SleepFlagController::silence`); none otherwise.
    [[nodiscard]] virtual std::optional<HelperSilence> helperSilence() const = 0;
    // The old administrator entry of an earlier version is still there.
    [[nodiscard]] virtual bool needsSudoersCleanup() const = 0;
    // The display controller's lid-angle reader found its sensor; false without one.
    [[nodiscard]] virtual bool hasLidAngleSensor() const = 0;
    // Each starts its work and returns at once; the outcome arrives as a change, a failure
    // as `helperError`.
    virtual void removeHelper() = 0;
    virtual void repairHelper() = 0;
    virtual void removeSudoersEntry() = 0;

    // --- Setup window
    // "Onboarding.completed" in the application's defaults (absent counts as false).
    [[nodiscard]] virtual bool onboardingCompleted() const = 0;
    virtual void setOnboardingCompleted() = 0;
};

} // namespace velkaro
