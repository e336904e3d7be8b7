#pragma once

#include "Platform/Clocks.hpp"

#include <optional>

namespace velkaro {

// Turns the lid sensor's coarse, irregular samples into a smooth angle that moves toward
// the latest accepted sample at the speed the lid moves. A reversal of less than 2 degrees
// against the current direction is taken for sensor jitter and ignored. A smooth angle
// lagging by more than the last step catches up 12.5 degrees per second faster per degree
// of extra lag.
struct LidAngleEstimator {
    std::optional<double> angle{}; // the smooth angle, degrees
    std::optional<double> goal{};  // the latest accepted sample
    double direction = 0;          // +1 up, -1 down, 0 before the first step
    double speed = 0;              // degrees per second
    double lead = 1;               // size of the last accepted step, degrees
    std::optional<Date> steppedAt{};
    std::optional<Date> at{};

    // Takes one sample at `now` and returns the new smooth angle (always present after
    // the call). The time step counts at most 0.05 s, and at most 1/120 s when the speed
    // starts afresh; a `now` before the previous call counts as no time.
    std::optional<double> update(double sample, Date now);

    bool operator==(const LidAngleEstimator&) const = default;
};

// Notices that the built-in display's brightness jumped on its own while the fade holds
// it still: the user pressed the brightness keys.
struct BrightnessKeyDetector {
    std::optional<float> steady{}; // the brightness the display is known to be at
    std::optional<Date> steadyAt{};

    // The brightness just read, when it is the user's own change: at least 0.05 away from
    // the known point, within a second after it. A change below 0.02, or a known point
    // older than a second (or dated after `now`), moves the known point to `level`; a
    // change of 0.02 up to 0.05 within a second keeps it. Without `rested` nothing
    // changes.
    std::optional<float> read(float level, bool rested, Date now);

    bool operator==(const BrightnessKeyDetector&) const = default;
};

} // namespace velkaro
