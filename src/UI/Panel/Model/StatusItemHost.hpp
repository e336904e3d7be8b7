#pragma once

#include "Models/AwakeMode.hpp"
#include "UI/Panel/Model/PanelInput.hpp"

#include <cstddef>
#include <functional>

namespace velkaro {

// What the status item (its icon, tool tip and popup panel) reads of the application
// state and asks of it, without any type of the views' toolkit: the application adapts its
// state hub to it, tests use a fake. Main thread only.
//
// Subscribers hear of a change before it is stored: what they read while told is still
// the old state, so they read again on a later turn of the main queue.
class StatusItemHost {
  public:
    using Subscription = std::size_t;

    virtual ~StatusItemHost() = default;

    // Everything the panel shows, as of now.
    [[nodiscard]] virtual PanelInput panelInput() const = 0;

    // The master switch and the awake mode, two-way.
    [[nodiscard]] virtual bool enabled() const = 0;
    virtual void setEnabled(bool value) = 0;
    [[nodiscard]] virtual AwakeMode mode() const = 0;
    virtual void setMode(AwakeMode value) = 0;

    // Whether the user wants the icon in the tray ("MenuBar.showIcon").
    [[nodiscard]] virtual bool iconInserted() const = 0;

    // Reads the helper's status anew (restarting the sampling path's refresh period) and
    // brings the sleep flag in line.
    virtual void refreshHelperStatus() = 0;
    // Looks up the host application names of the agents: all of them when `again`.
    virtual void refreshAgentHosts(bool again) = 0;
    // Whether the desktop has a tray the icon can be seen in.
    virtual void setStatusItemAvailable(bool available) = 0;

    // `handler` hears each change announcement until unsubscribed.
    [[nodiscard]] virtual Subscription subscribe(std::function<void()> handler) = 0;
    virtual void unsubscribe(Subscription subscription) = 0;
};

} // namespace velkaro
