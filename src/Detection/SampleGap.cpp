/*
 * Measures unobserved time by comparing how far the wall clock and the awake clock moved between
 * two samples. What the wall clock gained over the awake clock counts as sleep, and a long awake
 * interval counts as a stall.
 */
#include "Detection/SampleGap.hpp"

#include "Platform/Clocks.hpp"

#include <cmath>

namespace velkaro {
namespace {

constexpr double stallAfter = 15.0;
constexpr double clockSlack = 1.0;

} // namespace

AwakeClock AwakeClock::system() {
    return of(SystemClocks::shared());
}

AwakeClock AwakeClock::of(const Clocks& clocks) {
    return AwakeClock{
        .awake = [&clocks] { return clocks.awakeNow(); },
        .asleep =
            [&clocks] {
                // The comparison is also false for NaN, which therefore becomes 0.
                const double asleep = clocks.asleepNow();
                return asleep > 0 ? asleep : 0.0;
            },
    };
}

std::optional<double> SampleGap::length(const std::optional<SampleTime>& previous,
                                        const SampleTime& current) {
    if (!previous) return std::nullopt;
    const double wall = current.at - previous->at;
    if (!previous->awake || !current.awake || *previous->awake > *current.awake) {
        if (wall > stallAfter) return wall;
        return std::nullopt;
    }
    const double awake = *current.awake - *previous->awake;
    const double sleepPart = std::fabs(wall - awake) > clockSlack ? wall - awake : 0.0;
    const double stallPart = awake > stallAfter ? awake : 0.0;
    // With 620 s of wall time and 20 s awake, 600 + 20 gives 620; with 605 and 5, only the 600 s
    // of sleep count.
    const double gap = sleepPart + stallPart;
    if (gap == 0) return std::nullopt;
    return gap;
}

} // namespace velkaro
