#pragma once

#include "Platform/Defaults.hpp"
#include "Platform/Log.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// One way of reading and writing the built-in display's brightness, a fraction from 0
// (dark) to 1 (full).
class BuiltinBrightness {
  public:
    virtual ~BuiltinBrightness() = default;
    // Shown in logs and stored as the remembered method.
    [[nodiscard]] virtual const std::string& name() const = 0;
    // The brightness now; none when this method cannot read it now.
    [[nodiscard]] virtual std::optional<float> level() = 0;
    // Writes the brightness unchanged (no clamping); true when the method believes the
    // write happened.
    virtual bool set(float level) = 0;
};

// Darkens the built-in display and puts its brightness back, trying the methods in a
// remembered order. The brightness before dimming is kept in the user defaults under
// "DisplayDim.previousBrightness" (a Double) until it has been put back, so a later run can
// restore it after a crash; its presence means the display is dimmed. "DisplayDim.method"
// names the method that last dimmed or visibly moved the brightness, tried first. A level
// of at most 0.02 counts as dark. Main thread only.
class BuiltinDimmer {
  public:
    static constexpr std::string_view savedKey = "DisplayDim.previousBrightness";
    static constexpr std::string_view methodKey = "DisplayDim.method";

    BuiltinDimmer(std::vector<std::unique_ptr<BuiltinBrightness>> methods, UserDefaults& defaults);

    // The system's methods in their fixed order, "Logind" then "Sysfs", over the backlight
    // under `sysfs` and logind on the system bus at `busAddress` (empty: the default one).
    // Defined with the methods, in velkaro_power_system.
    [[nodiscard]] static std::vector<std::unique_ptr<BuiltinBrightness>>
    systemMethods(const std::filesystem::path& sysfs = "/sys", const std::string& busAddress = {});

    // The methods in trial order: the remembered one first, the others in their order. A
    // remembered name of no method leaves the order as given.
    [[nodiscard]] std::vector<BuiltinBrightness*> ordered() const;
    // The brightness of the first method in trial order that reads a finite one.
    [[nodiscard]] std::optional<float> level() const;
    // The brightness owed back, if any.
    [[nodiscard]] std::optional<float> saved() const;
    [[nodiscard]] UserDefaults& defaults() const { return defaults_; }

    // Saves the brightness (unless one is owed back already, which stays the one owed) and
    // darkens the display with the first method whose write reads back dark or not at all.
    // True at once when the display is dark already. On failure a level saved by this call
    // is put back; false also when no method can read the brightness.
    bool dim();
    // Puts the saved brightness back and forgets it; true when nothing is owed or the
    // display is already at least as bright. A write that reads back dark while the saved
    // level is more than 0.05 away counts as failed. On failure the level stays saved.
    bool restore();
    // Writes a brightness for the fade. Until a method is trusted every method is tried
    // and judged by reading back; the first whose write visibly moves the level toward the
    // request becomes trusted for the rest of the run, and later writes go only to it,
    // without reading.
    bool set(float level);

  private:
    std::vector<std::unique_ptr<BuiltinBrightness>> methods_;
    UserDefaults& defaults_;
    BuiltinBrightness* trusted_ = nullptr;
    Logger log_{"Display"};
};

} // namespace velkaro
