/*
 * Turns elapsed seconds into progress for springs and Bézier curves, with `Timing` passing each
 * call to whichever of the two it holds. A spring is evaluated in closed form, so any moment can
 * be asked for in any order and no state is kept between calls. `Spring::progress` first asks
 * `settlingDuration`, which both cuts the motion off at its target and keeps unusable springs away
 * from the formula.
 */
#include "UI/Panel/Timing.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velkaro {
namespace {

// A spring has settled once it stays within this share of the distance travelled.
constexpr double settledWithin = 0.001;

} // namespace

// With mass 1, a response of 0.5 s and a damping fraction of 1 give an angular frequency of about
// 12.57, a stiffness of about 157.9 and a damping of about 25.1. The response must not be zero, as
// it divides.
Spring Spring::withResponse(double response, double dampingFraction) {
    const double angular = 2.0 * std::numbers::pi / response;
    return Spring{.mass = 1.0,
                  .stiffness = angular * angular,
                  .damping = 4.0 * std::numbers::pi * dampingFraction / response};
}

namespace {

// The spring's position on its way from 0 to 1, starting at rest, without the settling
// cut-off.
double springPosition(const Spring& spring, double elapsed) {
    const double natural = std::sqrt(spring.stiffness / spring.mass);
    // Below 1 the spring oscillates, at 1 it is critically damped, above 1 it creeps in. The
    // default spring (1, 100, 20) has a natural frequency of 10 and a fraction of exactly 1. That
    // case needs its own formula, since the other two would divide by zero there.
    const double fraction = spring.damping / (2.0 * std::sqrt(spring.stiffness * spring.mass));
    if (fraction < 1.0) {
        const double decay = fraction * natural;
        const double damped = natural * std::sqrt(1.0 - fraction * fraction);
        return 1.0 - std::exp(-decay * elapsed) *
                         (std::cos(damped * elapsed) + decay / damped * std::sin(damped * elapsed));
    }
    if (fraction == 1.0) return 1.0 - (1.0 + natural * elapsed) * std::exp(-natural * elapsed);
    // Overdamped motion is a blend of two decays; the one with the root nearer zero governs the
    // long tail.
    const double root = natural * std::sqrt(fraction * fraction - 1.0);
    const double slow = -fraction * natural + root;
    const double fast = -fraction * natural - root;
    return 1.0 - (fast * std::exp(slow * elapsed) - slow * std::exp(fast * elapsed)) / (fast - slow);
}

} // namespace

double Spring::progress(double elapsed) const {
    if (elapsed <= 0.0) return 0.0;
    // The remaining distance, at most about a thousandth, is jumped here so that the motion ends
    // exactly on 1.
    if (elapsed >= settlingDuration()) return 1.0;
    return springPosition(*this, elapsed);
}

double Spring::settlingDuration() const {
    // Written as negations so that NaN is caught too. A duration of 0 makes `progress` return 1
    // for any time after the start.
    if (!(stiffness > 0.0) || !(mass > 0.0) || !(damping > 0.0)) return 0.0;
    const double natural = std::sqrt(stiffness / mass);
    const double fraction = damping / (2.0 * std::sqrt(stiffness * mass));
    if (fraction < 1.0) {
        // The distance left never exceeds amplitude × e^(−decay × t).
        const double decay = fraction * natural;
        const double damped = natural * std::sqrt(1.0 - fraction * fraction);
        const double amplitude = std::sqrt(1.0 + (decay / damped) * (decay / damped));
        // Solves amplitude × e^(−decay × t) = 0.001 for t. A natural frequency of 10 with a
        // fraction of 0.5 has a decay of 5 and an amplitude of about 1.155, which settles after
        // about 1.41 s.
        return std::log(amplitude / settledWithin) / decay;
    }
    // Critically and overdamped springs approach from below without overshoot: the first
    // millisecond within reach.
    double t = 0.0;
    // The default spring gets there after about 0.92 s. The limit of 600 s ends the search for
    // very slow springs.
    while (1.0 - springPosition(*this, t) > settledWithin && t < 600.0)
        t += 0.001;
    return t;
}

double CubicCurve::progress(double elapsed) const {
    // Tested before the start, so a curve without a duration is complete at any time, even at 0.
    if (!(duration > 0.0) || elapsed >= duration) return 1.0;
    if (elapsed <= 0.0) return 0.0;
    const double x = elapsed / duration;
    const auto bezier = [](double a, double b, double s) {
        const double u = 1.0 - s;
        return 3.0 * u * u * s * a + 3.0 * u * s * s * b + s * s * s;
    };
    // x(s) rises monotonically on [0, 1] for control points in [0, 1]: bisection finds s.
    double low = 0.0;
    double high = 1.0;
    // Sixty halvings narrow s to about 2^−60. For a linear curve of 0.25 s at 0.1 s, x is 0.4 and
    // so is the result.
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2.0;
        (bezier(x1, x2, mid) < x ? low : high) = mid;
    }
    return bezier(y1, y2, (low + high) / 2.0);
}

double Timing::duration() const {
    return std::visit(
        [](const auto& timing) {
            if constexpr (std::is_same_v<std::decay_t<decltype(timing)>, Spring>)
                return timing.settlingDuration();
            else
                return timing.duration;
        },
        kind_);
}

double Timing::progress(double elapsed) const {
    return std::visit([elapsed](const auto& timing) { return timing.progress(elapsed); }, kind_);
}

} // namespace velkaro
