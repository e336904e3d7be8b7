#pragma once

#include "Detection/DetectionSettings.hpp"
#include "Models/AwakeMode.hpp"
#include "Models/LoginItemStatus.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

// What the General tab of the preferences shows, without drawing.
namespace velkaro::GeneralPreferencesRules {

// The durations every picker offers, in seconds.
inline constexpr std::array<double, 9> durationPresets{30, 60, 120, 180, 300, 600, 900, 1200, 1800};

// A duration picker's options while its value is `current` seconds: `current` and the
// presets, each once, ascending. A value that is no preset keeps its own option.
[[nodiscard]] std::vector<double> durationOptions(double current);

// An option's label, from the whole seconds (a fraction is dropped): a whole number of
// minutes from one minute on reads "1 minute" or "<n> minutes" ("60 minutes", never
// hours), anything else "<n> seconds" ("90 seconds").
[[nodiscard]] std::string durationText(double seconds);

// One of the three duration rows, in the order shown.
struct DurationRow {
    std::string_view title;
    double DetectionSettings::*seconds;
    std::string_view help;
};
extern const std::array<DurationRow, 3> durationRows;

// The keep-awake picker's option and the mode's line in the explanation below it.
[[nodiscard]] std::string_view modeTitle(AwakeMode mode);
[[nodiscard]] std::string_view modeExplanation(AwakeMode mode);

// The line under the login switch: exactly one of them shows.
enum class LoginNote {
    startsAtLogin,      // on or off
    needsApproval,      // the desktop holds the autostart entry back (no button: nothing to open)
    moveToApplications, // the login item cannot be used from where the application runs (not installed)
};
[[nodiscard]] LoginNote loginNote(LoginItemState state);
[[nodiscard]] std::string_view text(LoginNote note);
// The switch shows on while the item is on or awaits approval.
[[nodiscard]] bool loginSwitchOn(LoginItemState state);
[[nodiscard]] bool loginSwitchEnabled(LoginItemState state);

} // namespace velkaro::GeneralPreferencesRules
