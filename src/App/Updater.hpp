#pragma once

#include "Platform/Published.hpp"

#include <functional>

namespace velkaro {

// Would answer a self-update framework's callbacks while its update windows are up. This
// system has no self-update framework: there is nothing for it to do.
class UpdateUserDriverDelegate {};

// The update wrapper for the settings' About tab. With no self-update framework on this
// system there is no update controller: `canCheckForUpdates` stays false, and the check
// for updates only brings the application to the front.
class Updater {
public:
    // `activateApplication` brings the application's windows to the front.
    explicit Updater(std::function<void()> activateApplication) : activate_(std::move(activateApplication)) {}

    [[nodiscard]] const Observable<bool>& canCheckForUpdates() const { return canCheckForUpdates_; }
    void checkForUpdates() const { activate_(); }

    // The application's activation: raises and activates its visible top-level windows, the
    // active one last. Needs the QApplication.
    static void activateApplication();

private:
    Published<bool> canCheckForUpdates_{false};
    UpdateUserDriverDelegate userDriverDelegate_;
    std::function<void()> activate_;
};

} // namespace velkaro
