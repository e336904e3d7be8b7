#pragma once

#include "App/ReopenGate.hpp"
#include "App/SettingsOpeners.hpp"
#include "Models/PublishedOnChange.hpp"
#include "Platform/Clocks.hpp"
#include "Platform/Defaults.hpp"
#include "Platform/Queue.hpp"
#include "Platform/Throttle.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace velkaro {

class Notifier;
class SettingsWindow;
class SingleInstance;
class StateAggregator;
class StatusItem;

// The application's work once launching has finished, and what the settings opening and a
// reopen of the running application do. Main thread only; lives as long as the
// application. What it hands out does nothing once it is gone.
class AppDelegate {
  public:
    struct Parts {
        std::shared_ptr<StateAggregator> hub;
        UserDefaults& standardDefaults; // "Onboarding.completed"
        StatusItem* statusItem = nullptr; // none: no tool tip to keep
        SettingsWindow& settings;
        std::function<void()> offerToMove;           // modal; may end the process
        std::function<void()> showOnboarding;        // the first-launch setup window
        std::shared_ptr<Notifier> notifier;          // optional
        SingleInstance* instance = nullptr;          // optional: the hand-over and the desktop's reopen
    };

    AppDelegate(Parts parts, MainQueue& main, const Clocks& clocks = SystemClocks::shared());
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // In order: the offer to move the application; the tool tip kept up to date at most
    // once a second; the setup window 1 s later unless "Onboarding.completed" is true;
    // notification responses into the reopen gate; the hand-over from a later copy. In a
    // smoke run only the smoke test's steps start.
    void applicationDidFinishLaunching();

    // Selects the General tab and brings the settings window up.
    void openSettings();
    // Brings the settings window up on the tab already chosen, and to the front.
    void openPreferences();
    // The desktop activated the running application again.
    void reopen() { reopenGate_.reopen(); }

    static constexpr double onboardingDelay = 1.0; // seconds
    static constexpr double toolTipInterval = 1.0; // seconds

  private:
    Parts parts_;
    MainQueue& main_;
    ReopenGate reopenGate_;
    SettingsAction settingsAction_;
    std::optional<Throttle> toolTip_;
    std::optional<WillChangeAnnouncer::Subscription> toolTipObserver_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // deferred steps hold it weakly
};

} // namespace velkaro
