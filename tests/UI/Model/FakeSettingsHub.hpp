/*
 * Replaces the real hub in tests by answering getters from public fields and logging commands as
 * text in `calls`. Commands fall into two groups. Some also store their value and then call
 * `changed()`, which runs the listeners before the command returns. Others, such as the helper and
 * login item commands, only log, so a test plays their outcome by setting the field and calling
 * `changed()` itself. Writing a field directly tells nobody.
 */
#pragma once

// A settings hub whose values the test sets and whose commands it notes, in order, as
// "refreshHookStatuses", "setHooks claude on", "setOpenAtLogin true" and so on.
#include "UI/Model/SettingsHub.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velkaro::testing {

class FakeSettingsHub final : public SettingsHub {
  public:
    // Ids count up from 0 and are not reused, so a stale id cannot remove a later listener.
    Subscription subscribe(std::function<void()> changed) override {
        listeners_.emplace(next_, std::move(changed));
        return next_++;
    }
    // Erasing an id that is not there does nothing, so unsubscribing twice does no harm.
    void unsubscribe(Subscription subscription) override { listeners_.erase(subscription); }
    // Tells the subscribers, as the hub does after a change.
    void changed() {
        // The ids are collected first because a listener may subscribe or unsubscribe while it
        // runs, which would upset a loop over the map itself. A listener added during the round is
        // not in the list and first hears of the next change.
        std::vector<Subscription> ids;
        for (const auto& [id, listener] : listeners_)
            ids.push_back(id);
        for (const Subscription id : ids) {
            const auto found = listeners_.find(id);
            if (found == listeners_.end()) continue; // unsubscribed meanwhile
            // The function is copied before the call. A listener that unsubscribes itself erases
            // its map entry, which would otherwise destroy the function while it is still running.
            const auto listener = found->second;
            listener();
        }
    }
    [[nodiscard]] std::size_t subscribers() const { return listeners_.size(); }

    // These getters hand out references to the fields, so a caller that keeps one sees later
    // changes and must not outlive the hub.
    [[nodiscard]] const HoldDecision& decision() const override { return decisionValue; }
    [[nodiscard]] const DetectionSettings& settings() const override { return settingsValue; }
    [[nodiscard]] bool hasBattery() const override { return battery; }

    [[nodiscard]] const std::map<std::string, HookStatus>& hookStatuses() const override { return statuses; }
    [[nodiscard]] const std::map<std::string, std::string>& hookErrors() const override { return errors; }
    void refreshHookStatuses() override {
        calls.push_back("refreshHookStatuses");
        // An empty `statusesOnRefresh` means "leave the statuses alone", so a refresh cannot be
        // made to yield an empty map. Subscribers are not told; a test that needs this calls
        // `changed()`.
        if (!statusesOnRefresh.empty()) statuses = statusesOnRefresh;
    }
    // Installing an entry in `failing` leaves "cannot write <id>"; any other install makes
    // it installed and clears its error.
    void setHooks(const HookCatalogEntry& entry, bool on) override {
        // Noted before the outcome is known, so a failing attempt shows up in `calls` too.
        calls.push_back("setHooks " + entry.id + (on ? " on" : " off"));
        // This applies to turning off as well as on. The status is left as it was, so an installed
        // entry that fails to turn off remains installed and gains an error.
        if (failing.contains(entry.id)) {
            errors[entry.id] = "cannot write " + entry.id;
        } else {
            errors.erase(entry.id);
            statuses[entry.id] = on ? HookStatus::installed(1) : HookStatus::notInstalled();
        }
        // Runs after a failure as well, so that subscribers can pick up the new error.
        changed();
    }
    [[nodiscard]] std::filesystem::path installFolder() const override { return folder; }

    [[nodiscard]] bool canSetUpHelper() const override { return canSetUp; }
    [[nodiscard]] HelperStatus helperStatus() const override { return helper; }
    [[nodiscard]] const std::optional<std::string>& helperError() const override { return helperFailure; }
    // The helper commands change neither `helper` nor `helperFailure`, and they do not notify.
    void refreshHelperStatus() override { calls.push_back("refreshHelperStatus"); }
    void setUpHelper() override { calls.push_back("setUpHelper"); }
    void allowHelperAgain() override { calls.push_back("allowHelperAgain"); }

    [[nodiscard]] LoginItemState loginItem() const override { return login; }
    void refreshLoginItem() override { calls.push_back("refreshLoginItem"); }
    // The wanted value appears only in the log; `login` keeps its state until the test changes it.
    void setOpenAtLogin(bool on) override { calls.push_back(std::string("setOpenAtLogin ") + (on ? "true" : "false")); }

    // The setters below store the value, note the call and tell the subscribers.
    void setSettings(DetectionSettings value) override {
        // Only the name is logged, without the value. A test reads the result from
        // `settingsValue`, which is already stored when the listeners run.
        calls.push_back("setSettings");
        settingsValue = std::move(value);
        changed();
    }
    [[nodiscard]] AwakeMode mode() const override { return modeValue; }
    void setMode(AwakeMode value) override {
        calls.push_back("setMode " + std::string(storedText(value)));
        modeValue = value;
        changed();
    }
    [[nodiscard]] bool showMenuBarIcon() const override { return menuBarIcon; }
    void setShowMenuBarIcon(bool show) override {
        calls.push_back(std::string("setShowMenuBarIcon ") + (show ? "true" : "false"));
        menuBarIcon = show;
        changed();
    }
    [[nodiscard]] const std::optional<std::string>& loginItemError() const override { return loginFailure; }
    [[nodiscard]] const AgentNoticeSettings& notices() const override { return noticeSettings; }
    void setNotices(AgentNoticeSettings value) override {
        // Logged without the value, as for `setSettings`; look at `noticeSettings` for what was
        // set.
        calls.push_back("setNotices");
        noticeSettings = value;
        changed();
    }
    [[nodiscard]] NotificationPermission notificationPermission() const override { return permission; }
    [[nodiscard]] const AgentNoticeHistory& noticeHistory() const override { return history; }
    void openNotificationSettings() override { calls.push_back("openNotificationSettings"); }
    [[nodiscard]] bool canOpenNotificationSettings() const override { return notificationSettingsFound; }
    [[nodiscard]] bool showsOtherTools() const override { return otherTools; }
    void setShowsOtherTools(bool shows) override {
        calls.push_back(std::string("setShowsOtherTools ") + (shows ? "true" : "false"));
        otherTools = shows;
        changed();
    }

    [[nodiscard]] PreferencesTab preferencesTab() const override { return tab; }
    void setPreferencesTab(PreferencesTab value) override {
        // Indexed by the numeric value of the tab, so the names must stand in the order of the
        // enumerators in `PreferencesTab`. A tab added there needs its name here at the same
        // place, or the index picks the wrong name or runs past the end.
        static constexpr const char* names[] = {"general", "alerts", "shortcuts", "agents", "lidClosed", "about"};
        calls.push_back(std::string("setPreferencesTab ") + names[static_cast<int>(value)]);
        tab = value;
        changed();
    }
    // Logs one entry and does not go through the separate refresh commands, so those do not appear
    // in `calls`.
    void refreshForPreferences() override { calls.push_back("refreshForPreferences"); }

    [[nodiscard]] HelperSetup helperSetup() const override { return setup; }
    [[nodiscard]] bool helperRepairTried() const override { return repairTried; }
    [[nodiscard]] std::optional<HelperSilence> helperSilence() const override { return silence; }
    [[nodiscard]] bool needsSudoersCleanup() const override { return sudoersEntry; }
    [[nodiscard]] bool hasLidAngleSensor() const override { return lidAngleSensor; }
    // Removing or repairing leaves `setup`, `repairTried`, `silence` and `sudoersEntry` untouched,
    // so the getters above go on giving the values the test set.
    void removeHelper() override { calls.push_back("removeHelper"); }
    void repairHelper() override { calls.push_back("repairHelper"); }
    void removeSudoersEntry() override { calls.push_back("removeSudoersEntry"); }

    [[nodiscard]] bool onboardingCompleted() const override { return completed; }
    // Sets the flag without telling the subscribers, and no command sets it back.
    void setOnboardingCompleted() override {
        calls.push_back("setOnboardingCompleted");
        completed = true;
    }

    HoldDecision decisionValue;
    DetectionSettings settingsValue;
    bool battery = false;
    std::map<std::string, HookStatus> statuses;
    std::map<std::string, HookStatus> statusesOnRefresh; // what a refresh reads, when set
    std::map<std::string, std::string> errors;
    // Ids of the catalog entries for which `setHooks` is to fail.
    std::set<std::string> failing;
    // A path that is not expected to exist, so a test that needs files in the install folder has
    // to set its own.
    std::filesystem::path folder = "/nonexistent/agent-zumbrel";
    bool canSetUp = false;
    HelperStatus helper = HelperStatus::notRegistered;
    std::optional<std::string> helperFailure;
    LoginItemState login = LoginItemState::unavailable;
    bool completed = false;
    AwakeMode modeValue = AwakeMode::agentWorking;
    bool menuBarIcon = true;
    std::optional<std::string> loginFailure;
    AgentNoticeSettings noticeSettings;
    NotificationPermission permission = NotificationPermission::notAsked;
    bool notificationSettingsFound = true;
    AgentNoticeHistory history;
    bool otherTools = false;
    PreferencesTab tab = PreferencesTab::general;
    HelperSetup setup = HelperSetup::notSetUp;
    bool repairTried = false;
    std::optional<HelperSilence> silence;
    bool sudoersEntry = false;
    bool lidAngleSensor = false;
    // Grows with each logged command and is not cleared here. A test that cares only about later
    // commands has to empty it first.
    std::vector<std::string> calls;

  private:
    // Sorted by id, and ids only grow, so listeners are called in the order in which they
    // subscribed.
    std::map<Subscription, std::function<void()>> listeners_;
    Subscription next_ = 0;
};

} // namespace velkaro::testing
