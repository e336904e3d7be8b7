/*
 * Connects the launch-time services to the settings window. Desktop activation and notification
 * responses pass through the reopen gate, whose callback is openSettings(), while a hand-over from
 * another copy calls it directly.
 */
#include "App/AppDelegate.hpp"

#include "App/Notifier.hpp"
#include "App/Scenes.hpp"
#include "App/SingleInstance.hpp"
#include "App/SmokeRun.hpp"
#include "App/StateAggregator.hpp"

namespace velkaro {

AppDelegate::AppDelegate(Parts parts, MainQueue& main, const Clocks& clocks)
    : parts_(std::move(parts)), main_(main), reopenGate_(main, clocks, [this] { openSettings(); }),
      settingsAction_([this]() -> SettingsWindow& { return parts_.settings; }) {
    if (parts_.instance) parts_.instance->onActivate([this] { reopen(); });
}

// The hub, notifier and instance are shared or borrowed and may outlive this object, so the
// callbacks that capture this are taken back here.
AppDelegate::~AppDelegate() {
    if (parts_.instance) {
        parts_.instance->onActivate({});
        parts_.instance->onShowPreferences({});
    }
    if (parts_.notifier) parts_.notifier->onResponse = {};
    if (toolTipObserver_) parts_.hub->objectWillChange().unsubscribe(*toolTipObserver_);
}

void AppDelegate::applicationDidFinishLaunching() {
    if (SmokeTest::isActive()) {
        SmokeTest::appDidLaunch({.hub = parts_.hub,
                                 .statusItem = parts_.statusItem,
                                 .openSettings = [this] { openSettings(); },
                                 .main = main_});
        // toolTipObserver_ stays empty on this path, which is why the destructor tests it.
        return;
    }
    if (parts_.offerToMove) parts_.offerToMove();

    toolTip_.emplace(main_, toolTipInterval, [this] {
        if (parts_.statusItem) MenuBarToolTip::update(*parts_.hub, *parts_.statusItem);
    });
    // The callback dereferences toolTip_, so the throttle has to exist before the subscription.
    toolTipObserver_ = parts_.hub->objectWillChange().subscribe([this] { toolTip_->changed(); });

    main_.postAfter(onboardingDelay, [this, weak = std::weak_ptr<int>(alive_)] {
        // The posted step can outlive the delegate; the lock fails once alive_ is destroyed,
        // before any member is touched.
        if (!weak.lock()) return;
        if (parts_.standardDefaults.boolean("Onboarding.completed").value_or(false)) return;
        if (parts_.showOnboarding) parts_.showOnboarding();
    });

    if (parts_.notifier)
        parts_.notifier->onResponse = [this](double uptime) { reopenGate_.notificationResponded(uptime); };

    if (parts_.instance) parts_.instance->onShowPreferences([this] { openSettings(); });
}

void AppDelegate::openSettings() {
    parts_.hub->setPreferencesTab(PreferencesTab::general);
    openPreferences();
}

void AppDelegate::openPreferences() {
    settingsAction_.open();
    PreferencesWindow::bringFront(0, main_, PreferencesWindow::of(parts_.settings.window()));
}

} // namespace velkaro
