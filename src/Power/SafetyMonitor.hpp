#pragma once

#include "Power/SafetyStop.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>

namespace velkaro {

// What the safety rules read of one sample's power situation.
struct SafetyInputs {
    std::optional<int> batteryPercent{}; // the internal battery's charge; none without a battery or a reading
    bool onBattery = false;
    int thermalState = 0;  // 0 nominal, 1 fair, 2 serious, 3 critical
    bool charging = false; // carried along; no rule reads it
    bool operator==(const SafetyInputs&) const = default;
};

// Whether the battery falls although the machine is on power (a charger too weak for the
// load). Measured only on power with a known percentage.
struct PowerDrain {
    bool draining = false;          // fallen at least 2 points since `reference`
    std::optional<int> reference{}; // where the current measurement started
    std::optional<int> last{};      // the previous sample's percent
    bool operator==(const PowerDrain&) const = default;
};

// Decides, sample by sample, when the machine must be let sleep for its own safety. The
// caller keeps the value, sets the two floor fields whenever the user changes them, and
// calls `update` once per sample.
struct SafetyMonitor {
    int batteryFloorPercent = 20;
    bool batteryFloorEnabled = true;
    bool batteryStopped = false; // a battery stop (low or weak charger) is in force
    PowerDrain drain{};

    // The stop this sample calls for, if any. A battery stop begins at the floor and ends
    // only at the floor plus 5; on power it needs the battery to be draining. Heat (serious
    // or critical) stops whatever the battery does, without memory. `afterGap`: the sample
    // follows a gap in sampling, so the drain measurement restarts (unless a weak-charger
    // stop is being held).
    [[nodiscard]] std::optional<SafetyStop> update(const SafetyInputs& inputs, bool afterGap);

    bool operator==(const SafetyMonitor&) const = default;
};

// Warns once per threshold while the user's battery floor is off and the machine is kept
// awake on a falling battery.
struct NoLimitBatteryWarning {
    // The thresholds, highest first; the panel's battery line reads them too.
    static constexpr std::array<int, 2> levels{10, 5};

    std::set<int> told{}; // thresholds already announced in this discharge

    // The percent to warn at now, or nothing. `drainingOnPower`: the monitor's
    // `drain.draining` after this sample; `holding`: the power assertions are held.
    // Everything told is forgotten above 15 %, with the floor on, without a percent, or on
    // power without a drain. Reaching a threshold also marks the higher ones as told.
    [[nodiscard]] std::optional<int> update(const SafetyInputs& inputs, bool drainingOnPower,
                                            bool floorEnabled, bool holding);

    // The notification posted for a warning at `percent`: "The battery is at 10%. agent
    // zumbrel keeps your computer awake because the battery limit is off."
    [[nodiscard]] static std::string notificationText(int percent);

    bool operator==(const NoLimitBatteryWarning&) const = default;
};

} // namespace velkaro
