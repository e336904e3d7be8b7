/*
 * Folds a time into the phase of one cycle, interpolates between key values at that phase, and
 * builds such keys by sampling a function at even steps.
 */
#include "UI/Panel/Model/MotionTrack.hpp"

#include <algorithm>
#include <cmath>

namespace velkaro {

double MotionTrack::value(double at) const {
    if (values.empty()) return 0.0;
    // The first key strictly past `at`: with keys 0, 0.5, 1 and `at` 0.5, `i` is 2 and
    // interpolation starts exactly on the middle value. As the phases ascend, the span below is
    // never zero.
    const auto next = std::upper_bound(phases.begin(), phases.end(), at);
    if (next == phases.end()) return values.back();
    const auto i = static_cast<std::size_t>(next - phases.begin());
    if (i == 0) return values.front();
    const double span = phases[i] - phases[i - 1];
    return values[i - 1] + (at - phases[i - 1]) / span * (values[i] - values[i - 1]);
}

double MotionTrack::phase(double seconds) const {
    // Negated rather than written as `<= 0`, so that a NaN period ends here too.
    if (!(period > 0.0)) return 0.0;
    const double cycles = seconds / period + lead;
    const double fraction = cycles - std::floor(cycles);
    return fraction < 1.0 ? fraction : 0.0; // a tiny negative input may round up to 1
}

MotionTrack MotionTrack::sampled(double period, double lead, int steps, const std::function<double(double)>& f) {
    const int n = std::max(steps, 1);
    MotionTrack track{.period = period, .lead = lead, .phases = {}, .values = {}};
    track.phases.reserve(static_cast<std::size_t>(n) + 1);
    track.values.reserve(static_cast<std::size_t>(n) + 1);
    for (int k = 0; k <= n; ++k) {
        const double at = static_cast<double>(k) / static_cast<double>(n);
        track.phases.push_back(at);
        track.values.push_back(f(at));
    }
    return track;
}

} // namespace velkaro
