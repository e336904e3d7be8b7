/*
 * Smooths the lid angle and spots brightness changes that the fade did not make. Each sample first
 * decides whether the goal moves and at what speed, then the smooth angle takes one time-limited
 * step toward the goal. The detector compares each reading with a known point, which its caller
 * may also set after writing a brightness itself.
 */
#include "Power/LidAngleEstimator.hpp"

#include <algorithm>
#include <cmath>

namespace velkaro {
namespace {

constexpr double stepCap = 0.05;
constexpr double freshStepCap = 1.0 / 120;
constexpr double jitterDegrees = 2;
constexpr double freshAfter = 0.25; // seconds between steps after which the speed starts afresh
constexpr double catchUpSeconds = 0.08;

} // namespace

std::optional<double> LidAngleEstimator::update(double sample, Date now) {
    // The first sample is taken as it is; speed, direction and lead go back to their defaults.
    if (!angle || !goal || !at) {
        *this = {.angle = sample, .goal = sample, .steppedAt = now, .at = now};
        return sample;
    }
    double dt = now - *at;
    if (!(dt > 0)) dt = 0;
    dt = std::min(dt, stepCap);
    at = now;

    const double delta = sample - *goal;
    const double dir = delta > 0 ? 1 : -1;
    // Going down with the goal at 40, a sample of 41 is ignored and 42 is accepted. An ignored
    // sample leaves the goal alone, so a slow reversal still adds up to 2 degrees.
    const bool jitter = direction != 0 && dir != direction && std::abs(delta) < jitterDegrees;
    if (delta != 0 && !jitter) {
        const double since = steppedAt ? now - *steppedAt : 0;
        if (dir != direction || direction == 0 || !steppedAt || !(since > 0) || since > freshAfter) {
            speed = std::abs(delta) * 4; // as if the step took a quarter of a second
            // The time since the previous call says nothing about this new movement: a first step
            // of 1 degree gives 4 degrees per second and moves at most 0.033 degrees now.
            dt = std::min(dt, freshStepCap);
        } else {
            const double measured = std::abs(delta) / since;
            // Averaging evens out irregular samples: at speed 4, a step of 1 degree after 0.1 s
            // measures 10 and gives 7.
            speed = speed > 0 ? (measured + speed) / 2 : measured;
        }
        lead = std::abs(delta);
        direction = dir;
        steppedAt = now;
        goal = sample;
    }

    const double gap = *goal - *angle;
    if (gap != 0) {
        const double rate = speed + std::max(std::abs(gap) - lead, 0.0) / catchUpSeconds;
        const double move = dt * rate;
        if (move >= std::abs(gap)) {
            // Landing exactly on the goal prevents overshoot and lets LidDimming::decide compare
            // angle and goal for equality.
            angle = goal;
        } else {
            *angle += gap > 0 ? move : -move;
        }
    }
    return angle;
}

std::optional<float> BrightnessKeyDetector::read(float level, bool rested, Date now) {
    if (!rested) return std::nullopt;
    if (!steady || !steadyAt) {
        steady = level;
        steadyAt = now;
        return std::nullopt;
    }
    const float diff = std::abs(level - *steady);
    const double since = now - *steadyAt;
    if (diff >= 0.05f && since >= 0 && since <= 1) {
        steady = level;
        steadyAt = now;
        return level;
    }
    // Changes in between keep the old point so that a gradual change adds up: from 0.50, a reading
    // of 0.53 is kept back and 0.56 within the same second is reported.
    if (diff < 0.02f || since > 1 || since < 0) {
        steady = level;
        steadyAt = now;
    }
    return std::nullopt;
}

} // namespace velkaro
