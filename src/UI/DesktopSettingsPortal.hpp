#pragma once

#include "Platform/Bus.hpp"
#include "UI/DesktopScheme.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace velkaro {

// The desktop's settings that the views follow, read from the desktop portal's Settings
// interface (org.freedesktop.portal.Settings on the session bus) and followed through its
// SettingChanged signal on the Qt main loop: the reduce-motion setting (GNOME's
// "enable-animations" false or KDE's "AnimationDurationFactor" 0 means on), the
// appearance's colour scheme and GNOME's GTK theme name. No portal, or a setting it does
// not have, leaves that reading absent.
class DesktopSettingsPortal {
  public:
    // The settings as read; absent when the portal does not have them.
    struct Readings {
        std::optional<bool> gnomeEnableAnimations{};
        std::optional<double> kdeAnimationFactor{};
        // org.freedesktop.appearance color-scheme: 0 no preference, 1 dark, 2 light.
        std::optional<std::uint32_t> colorScheme{};
        std::optional<std::string> gtkTheme{}; // org.gnome.desktop.interface gtk-theme
        bool operator==(const Readings&) const = default;
    };
    [[nodiscard]] static bool reducesMotion(const Readings& readings);
    // The desktop's scheme: the portal's colour scheme where it states one, else
    // `desktopOwn` (the desktop's own setting), else what the portal's GTK theme name says.
    [[nodiscard]] static SchemePreference scheme(const Readings& readings, SchemePreference desktopOwn);

    // Reads the settings on the session bus at `address` (empty: the user's session bus)
    // and follows them, telling `onChange` the first readings at once and the readings
    // after each change. Each setting is read with ReadOne, or Read where the portal is
    // older; a portal that does not answer in time is not asked again. Without a bus
    // nothing is read and nothing changes.
    [[nodiscard]] static std::unique_ptr<DesktopSettingsPortal> follow(std::function<void(const Readings&)> onChange,
                                                                       const std::string& address = {});
    ~DesktopSettingsPortal();
    DesktopSettingsPortal(const DesktopSettingsPortal&) = delete;
    DesktopSettingsPortal& operator=(const DesktopSettingsPortal&) = delete;

    [[nodiscard]] const Readings& readings() const { return readings_; }

  private:
    explicit DesktopSettingsPortal(std::function<void(const Readings&)> onChange);
    void readAll();
    void subscribe();
    void processPending();
    void settingChanged(sd_bus_message* message);

    std::function<void(const Readings&)> onChange_;
    std::optional<bus::Connection> connection_;
    bus::Slot match_;
    std::unique_ptr<QSocketNotifier> notifier_;
    Readings readings_;
};

} // namespace velkaro
