/*
 * Passes the settings windows' reads and commands on to one shared state hub and keeps no copies
 * of its values, so a getter reflects the hub at the moment of the call. Changes travel the other
 * way: the relay listens to the hub's announcements and calls the subscribers, who then read the
 * getters again. Some answers come from objects the hub hands out, such as its sleep flag,
 * notifier and display; the last two may be null and are checked here. The onboarding flag is the
 * exception, as it lives in the user defaults.
 */
#pragma once

#include "App/StateAggregator.hpp"
#include "Models/HubChangeRelay.hpp"
#include "Platform/Defaults.hpp"
#include "Platform/Queue.hpp"
#include "UI/Model/SettingsHub.hpp"

#include <functional>
#include <map>
#include <memory>

namespace velkaro {

// The state hub as the settings windows see it: its values and commands, and its
// announcements turned into change calls that come on a later turn of the main queue,
// once the new values are stored (several announcements of one turn make one call).
// Main thread only; `defaults` (the application's, where "Onboarding.completed" lives) and
// `main` must outlive it.
class SettingsHubAdapter final : public SettingsHub {
  public:
    // Both the read and the write of the flag use this key, so changing it would make a completion
    // that is already stored look like a first start.
    static constexpr const char* onboardingCompletedKey = "Onboarding.completed";

    // `hub` must not be null: the constructor asks it for its change announcements at once.
    SettingsHubAdapter(std::shared_ptr<StateAggregator> hub, UserDefaults& defaults, MainQueue& main);
    ~SettingsHubAdapter() override;
    SettingsHubAdapter(const SettingsHubAdapter&) = delete;
    SettingsHubAdapter& operator=(const SettingsHubAdapter&) = delete;

    // The subscription belongs to this adapter's relay, so it has to be given back to the same
    // adapter.
    Subscription subscribe(std::function<void()> changed) override { return relay_.subscribe(std::move(changed)); }
    void unsubscribe(Subscription subscription) override { relay_.unsubscribe(subscription); }

    [[nodiscard]] const HoldDecision& decision() const override { return hub_->decision(); }
    [[nodiscard]] const DetectionSettings& settings() const override { return hub_->settings(); }
    [[nodiscard]] bool hasBattery() const override { return hub_->hasBattery(); }

    [[nodiscard]] const std::map<std::string, HookStatus>& hookStatuses() const override {
        return hub_->hookStatuses();
    }
    [[nodiscard]] const std::map<std::string, std::string>& hookErrors() const override { return hub_->hookErrors(); }
    void refreshHookStatuses() override { hub_->refreshHookStatuses(); }
    void setHooks(const HookCatalogEntry& entry, bool on) override { hub_->setHooks(entry, on); }
    // Returned by value, so the caller's path does not follow later changes in the hub.
    [[nodiscard]] std::filesystem::path installFolder() const override { return hub_->hookInstaller().installFolder; }

    [[nodiscard]] bool canSetUpHelper() const override { return hub_->canSetUpHelper(); }
    // Helper state is read through the hub's sleep flag, here and in the setup, repair, silence
    // and sudoers getters below, while the helper commands go to the hub itself.
    [[nodiscard]] HelperStatus helperStatus() const override { return hub_->sleepFlag().helperStatus().value(); }
    [[nodiscard]] const std::optional<std::string>& helperError() const override { return hub_->helperError(); }
    void refreshHelperStatus() override { hub_->refreshHelperStatus(); }
    void setUpHelper() override { hub_->setUpHelper(); }
    void allowHelperAgain() override { hub_->allowHelperAgain(); }

    [[nodiscard]] LoginItemState loginItem() const override { return hub_->loginItem(); }
    void refreshLoginItem() override { hub_->refreshLoginItem(); }
    void setOpenAtLogin(bool on) override { hub_->setOpenAtLogin(on); }

    // The hub receives a whole settings value, so a caller that changes one field should start
    // from a copy of `settings()`; a fresh value would replace the other fields too.
    void setSettings(DetectionSettings settings) override { hub_->setSettings(std::move(settings)); }
    [[nodiscard]] AwakeMode mode() const override { return hub_->mode(); }
    void setMode(AwakeMode mode) override { hub_->setMode(mode); }
    [[nodiscard]] bool showMenuBarIcon() const override { return hub_->showMenuBarIcon(); }
    void setShowMenuBarIcon(bool show) override { hub_->setShowMenuBarIcon(show); }
    [[nodiscard]] const std::optional<std::string>& loginItemError() const override { return hub_->loginItemError(); }
    [[nodiscard]] const AgentNoticeSettings& notices() const override { return hub_->notices(); }
    void setNotices(AgentNoticeSettings notices) override { hub_->setNotices(notices); }
    [[nodiscard]] NotificationPermission notificationPermission() const override {
        return hub_->notificationPermission();
    }
    [[nodiscard]] const AgentNoticeHistory& noticeHistory() const override { return hub_->noticeHistory(); }
    void openNotificationSettings() override {
        // Without a notifier the request is dropped silently, so the caller gets no sign that
        // nothing opened.
        if (AgentNotifying* notifier = hub_->notifier()) notifier->openSystemSettings();
    }
    [[nodiscard]] bool canOpenNotificationSettings() const override {
        // Needs both a notifier and system settings it can open; a null notifier answers false.
        // The open call above tests only for the notifier, so ask here before offering it.
        const AgentNotifying* notifier = hub_->notifier();
        return notifier && notifier->hasSystemSettings();
    }
    [[nodiscard]] bool showsOtherTools() const override { return hub_->showsOtherTools(); }
    void setShowsOtherTools(bool shows) override { hub_->setShowsOtherTools(shows); }

    [[nodiscard]] PreferencesTab preferencesTab() const override { return hub_->preferencesTab(); }
    void setPreferencesTab(PreferencesTab tab) override { hub_->setPreferencesTab(tab); }
    void refreshForPreferences() override { hub_->refreshForPreferences(); }

    [[nodiscard]] HelperSetup helperSetup() const override { return hub_->sleepFlag().setup().value(); }
    [[nodiscard]] bool helperRepairTried() const override { return hub_->sleepFlag().repairTried().value(); }
    [[nodiscard]] std::optional<HelperSilence> helperSilence() const override {
        return hub_->sleepFlag().silence().value();
    }
    [[nodiscard]] bool needsSudoersCleanup() const override {
        return hub_->sleepFlag().needsSudoersCleanup().value();
    }
    [[nodiscard]] bool hasLidAngleSensor() const override {
        // The hub may have no display controller; that counts as having no sensor, and the null
        // test has to come first.
        const DisplayController* display = hub_->display();
        return display && display->lidAngleAvailable();
    }
    void removeHelper() override { hub_->removeHelper(); }
    void repairHelper() override { hub_->repairHelper(); }
    void removeSudoersEntry() override { hub_->removeSudoersEntry(); }

    [[nodiscard]] bool onboardingCompleted() const override;
    void setOnboardingCompleted() override;

  private:
    // Declared before the relay, which is built from it and is destroyed first, while the hub is
    // still held. The initialiser reads `hub_` and not the parameter, which has been moved from by
    // then.
    std::shared_ptr<StateAggregator> hub_;
    UserDefaults& defaults_;
    HubChangeRelay relay_;
};

} // namespace velkaro
