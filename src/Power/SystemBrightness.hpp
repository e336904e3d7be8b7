#pragma once

#include "Power/BuiltinDimmer.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace velkaro {

// The built-in display's backlight among the devices of `class/backlight`: first one that
// sits under a built-in panel's DRM connector (eDP, LVDS, DSI), else a "firmware" or
// "platform" one under no connector; by type ("firmware", "platform", "raw"), then by name.
// A "raw" device elsewhere, and any under another connector (an external monitor's, as
// DDC/CI registers one), is never taken: a closed lid must not dim that monitor.
struct Backlight {
    std::filesystem::path folder;
    std::string name;

    [[nodiscard]] static std::optional<Backlight> find(const std::filesystem::path& sysfs);
    // actual_brightness ÷ max_brightness; none when unreadable or the maximum is below 1.
    [[nodiscard]] std::optional<float> level() const;
    // The raw value for a fraction: rounded, within 0 and max_brightness; none when the
    // maximum cannot be read.
    [[nodiscard]] std::optional<unsigned> raw(float level) const;
};

// Brightness through logind's Session.SetBrightness on the caller's session
// ("/org/freedesktop/login1/session/auto"), which logind allows the session's own user.
// No backlight device: no built-in display, nothing read or written.
class LogindBrightness final : public BuiltinBrightness {
  public:
    LogindBrightness(const std::filesystem::path& sysfs, std::string busAddress);
    [[nodiscard]] const std::string& name() const override { return name_; }
    [[nodiscard]] std::optional<float> level() override;
    bool set(float level) override;

  private:
    std::string name_ = "Logind";
    std::optional<Backlight> backlight_;
    std::string busAddress_;
};

// Brightness written straight to the device's `brightness` file, only when this process
// may write it (it is root's unless a udev rule says otherwise); otherwise this method
// neither reads nor writes.
class SysfsBrightness final : public BuiltinBrightness {
  public:
    explicit SysfsBrightness(const std::filesystem::path& sysfs);
    [[nodiscard]] const std::string& name() const override { return name_; }
    [[nodiscard]] std::optional<float> level() override;
    bool set(float level) override;

  private:
    [[nodiscard]] bool writable() const;

    std::string name_ = "Sysfs";
    std::optional<Backlight> backlight_;
};

} // namespace velkaro
