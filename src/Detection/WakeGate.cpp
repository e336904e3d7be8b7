/*
 * Decides from sleep announcements, wakes and the awake reading of each sample whether a hold may
 * start or stay.
 */
#include "Detection/WakeGate.hpp"

namespace velkaro {

bool WakeGate::sampled(double awake, bool sleptSince) {
    if (!announced) {
        // With the wake stamped 100, a sample read at 99 is too old to open the gate; one read at
        // 100 opens it.
        if (wokeAt && *wokeAt <= awake) {
            wokeAt.reset();
            return true;
        }
        return false;
    }
    if (sleptSince) {
        slept = true;
        steadySince = awake;
        return false;
    }
    if (steadySince && awake - *steadySince > steadyAfter) {
        *this = WakeGate{};
        return true;
    }
    return false;
}

void WakeGate::announceSleep(double awake) {
    announced = true;
    wokeAt.reset();
    steadySince = awake;
}

void WakeGate::fullWake(double awake) {
    if (!announced) return;
    announced = false;
    slept = false;
    steadySince.reset();
    wokeAt = awake;
}

bool WakeGate::mayHold(bool currentlyHolding) const {
    if (slept) return false;
    if (announced || wokeAt) return currentlyHolding;
    return true;
}

} // namespace velkaro
