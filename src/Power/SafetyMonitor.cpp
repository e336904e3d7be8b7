#include "Power/SafetyMonitor.hpp"

#include "Wording/Wording.hpp"

namespace velkaro {
namespace {

// Above this percent nothing is warned and everything told is forgotten.
constexpr int warningCeiling = 15;
// A battery stop ends this many points above the floor.
constexpr int recoveryMargin = 5;
// The drop from the reference that counts as draining on power.
constexpr int drainPoints = 2;

} // namespace

std::optional<SafetyStop> SafetyMonitor::update(const SafetyInputs& inputs, bool afterGap) {
    const std::optional<int> percent = inputs.batteryPercent;
    const bool wasStopped = batteryStopped;

    if (!percent || inputs.onBattery) {
        drain = {}; // the drain is measured only on power
    } else {
        const int p = *percent;
        // A weak-charger stop survives gaps and rising readings.
        const bool held = batteryStopped && drain.draining;
        if (afterGap && !held) {
            drain = {.draining = false, .reference = p, .last = p};
        } else if (!drain.reference || !drain.last) {
            drain.reference = p;
            drain.last = p;
        } else if (p > *drain.last && !held) {
            drain = {.draining = false, .reference = p, .last = p};
        } else {
            if (*drain.reference - p >= drainPoints) drain.draining = true;
            drain.last = p;
        }
    }

    const bool batteryStopApplies =
        batteryFloorEnabled && percent && (inputs.onBattery || drain.draining) &&
        (batteryStopped ? *percent < batteryFloorPercent + recoveryMargin : *percent <= batteryFloorPercent);

    std::optional<SafetyStop> stop;
    if (inputs.thermalState == 2 || inputs.thermalState == 3)
        stop = SafetyStop::tooHot();
    else if (batteryStopApplies)
        stop = inputs.onBattery ? SafetyStop::batteryLow(*percent) : SafetyStop::weakCharger(*percent);

    if (wasStopped && !batteryStopApplies) {
        // The stop is over: measure the drain afresh.
        if (percent && !inputs.onBattery)
            drain = {.draining = false, .reference = *percent, .last = *percent};
        else
            drain = {};
    }
    batteryStopped = batteryStopApplies;
    return stop;
}

std::optional<int> NoLimitBatteryWarning::update(const SafetyInputs& inputs, bool drainingOnPower,
                                                 bool floorEnabled, bool holding) {
    const std::optional<int> percent = inputs.batteryPercent;
    if (floorEnabled || !(inputs.onBattery || drainingOnPower) || !percent || *percent > warningCeiling) {
        told.clear();
        return std::nullopt;
    }
    if (!holding) return std::nullopt;

    std::optional<int> reached;
    for (const int level : levels)
        if (*percent <= level) reached = level; // levels run highest first: the last match is the lowest
    if (!reached || told.contains(*reached)) return std::nullopt;

    for (const int level : levels)
        if (level >= *reached) told.insert(level);
    return percent;
}

std::string NoLimitBatteryWarning::notificationText(int percent) {
    return "The battery is at " + Wording::percent(percent) +
           ". agent zumbrel keeps your computer awake because the battery limit is off.";
}

} // namespace velkaro
