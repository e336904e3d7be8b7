#pragma once

#include "Platform/Bus.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace velkaro {

// The desktop's reduce-motion setting, read from the desktop portal's Settings interface
// (org.freedesktop.portal.Settings on the session bus) and followed through its
// SettingChanged signal on the Qt main loop. GNOME's "enable-animations" false or KDE's
// "AnimationDurationFactor" 0 means on; no portal, or neither setting, means off.
class ReduceMotionPortal {
  public:
    // The two settings as read; absent when the portal does not have them.
    struct Readings {
        std::optional<bool> gnomeEnableAnimations;
        std::optional<double> kdeAnimationFactor;
        bool operator==(const Readings&) const = default;
    };
    [[nodiscard]] static bool reducesMotion(const Readings& readings);

    // Reads the setting on the session bus at `address` (empty: the user's session bus)
    // and follows it, telling `onChange` the first value at once and each change after.
    // Without a bus the value is off and stays so.
    [[nodiscard]] static std::unique_ptr<ReduceMotionPortal> follow(std::function<void(bool)> onChange,
                                                                    const std::string& address = {});
    ~ReduceMotionPortal();
    ReduceMotionPortal(const ReduceMotionPortal&) = delete;
    ReduceMotionPortal& operator=(const ReduceMotionPortal&) = delete;

    [[nodiscard]] bool isOn() const { return reducesMotion(readings_); }

  private:
    explicit ReduceMotionPortal(std::function<void(bool)> onChange);
    void readAll();
    void subscribe();
    void processPending();
    void settingChanged(sd_bus_message* message);

    std::function<void(bool)> onChange_;
    std::optional<bus::Connection> connection_;
    bus::Slot match_;
    std::unique_ptr<QSocketNotifier> notifier_;
    Readings readings_;
};

} // namespace velkaro
