#pragma once

#include <optional>

namespace velkaro {

// Keeps the machine from being held awake around a sleep: between the announcement that it
// will sleep and the next full wake no new hold may start, and once a sample showed that
// it really slept no hold may be kept at all, until the screens wake or 120 s of awake
// time pass without another sleep. Readings are seconds of the awake clock.
struct WakeGate {
    bool announced = false;            // a sleep was announced and no full wake followed yet
    bool slept = false;                // a sample after the announcement saw the sleep
    std::optional<double> wokeAt;      // the full wake that followed an announcement
    std::optional<double> steadySince; // 120 s of sleep-free awake time are counted from here

    static constexpr double steadyAfter = 120.0;

    // One applied sample: its awake reading and whether a sleep was seen since the last
    // one. True when the gate opens.
    bool sampled(double awake, bool sleptSince);

    // The system announced a sleep.
    void announceSleep(double awake);
    // The screens woke; only a gate with an announcement changes.
    void fullWake(double awake);

    // Whether a decision may hold now, given whether the current decision holds: never
    // after a seen sleep; only an existing hold between an announcement and the gate's
    // opening; else always.
    [[nodiscard]] bool mayHold(bool currentlyHolding) const;

    bool operator==(const WakeGate&) const = default;
};

} // namespace velkaro
