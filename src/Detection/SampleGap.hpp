#pragma once

#include "Platform/Clocks.hpp"

#include <functional>
#include <optional>

namespace velkaro {

// The time stamp of one sample.
struct SampleTime {
    Date at = 0;                 // wall clock
    std::optional<double> awake; // seconds awake since boot; absent when not read
    bool operator==(const SampleTime&) const = default;
};

// Seconds awake and seconds asleep since boot.
struct AwakeClock {
    std::function<double()> awake;
    std::function<double()> asleep;

    // CLOCK_MONOTONIC (stops in suspend) and CLOCK_BOOTTIME minus it, never below 0.
    [[nodiscard]] static AwakeClock system();
    // The same over any clocks; `clocks` must outlive the result.
    [[nodiscard]] static AwakeClock of(const Clocks& clocks);
};

// The unobserved time between two samples: a sleep, or a stall of more than 15 s.
namespace SampleGap {

// Seconds between `previous` and `current` that no sample observed, or nothing.
// With both awake readings, and the awake clock not gone back: the sleep part (wall
// interval minus awake interval, when they differ by more than 1 s either way) plus the
// stall part (the awake interval when above 15 s). Otherwise the wall interval when above
// 15 s. A wall clock set backwards can give a negative gap.
[[nodiscard]] std::optional<double> length(const std::optional<SampleTime>& previous,
                                           const SampleTime& current);

} // namespace SampleGap

} // namespace velkaro
