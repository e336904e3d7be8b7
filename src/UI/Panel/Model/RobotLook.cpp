/*
 * Maps a pose to the mascot's fixed look, and supplies its blinking and floating as functions of
 * time and as key-frame tracks. The blink's function and track both derive from `gaps`, `length`
 * and `period`, so a change to those moves them together. The float's track samples `height`,
 * which folds the cycle into a triangle and passes it through `eased`.
 */
#include "UI/Panel/Model/RobotLook.hpp"

#include <cmath>
#include <utility>

namespace velkaro {

RobotLook RobotLook::of(const HeroPose& pose) {
    constexpr double floats = 2.25;
    const RobotLook asleep{Eyes::closed, Antenna::dark, 0, 0.6, 0.08, 1.0, true, false, 0, std::nullopt};
    const RobotLook alarmed{Eyes::dead, Antenna::red, 0, 0.5, 0.1, 1.0, false, false, 0, std::nullopt};
    switch (pose.kind()) {
    case HeroPose::Kind::awake:
        return {Eyes::happy, Antenna::glowing, pose.wisps(), 1.0, 0, 1.0, false, true, floats, std::nullopt};
    case HeroPose::Kind::safetyStop: {
        RobotLook look = alarmed;
        // Both kinds of safety stop share the alarmed look and differ only in the badge.
        look.badge = pose.safety() == HeroPose::SafetyKind::heat ? "thermometer.high" : "battery.25";
        return look;
    }
    case HeroPose::Kind::reachable:
        return {Eyes::happy, Antenna::steady, 1, 1.0, 0, 1.0, false, true, floats, std::nullopt};
    case HeroPose::Kind::attentive:
        return {Eyes::open, Antenna::amber, 0, 1.0, 0, 1.0, false, true, floats, std::nullopt};
    case HeroPose::Kind::asleep:
    case HeroPose::Kind::paused:
        return asleep;
    case HeroPose::Kind::off:
        return {Eyes::dim, Antenna::dark, 0, 0.0, 0.04, 0.8, false, false, 0, std::nullopt};
    case HeroPose::Kind::helperOff:
        return alarmed;
    }
    return asleep;
}

double RobotBlink::closure(double seconds) {
    // Reduced to one period, the time is then walked through the gaps, each subtracted in turn. At
    // 4.51 s the first blink, which starts at 4.48, is 0.03 s old: y is 0.5 and the eyes are half
    // closed.
    double u = std::fmod(seconds, period); // negative for a negative time: open
    for (const double gap : gaps) {
        if (u < gap) {
            const double x = u - (gap - length);
            if (x < 0) return 0;
            const double y = 2 * x / length;
            return 1 - std::abs(y - 1);
        }
        u -= gap;
    }
    return 0; // past the last gap by rounding, or not a number
}

const MotionTrack& RobotBlink::track() {
    static const MotionTrack track = [] {
        MotionTrack built{.period = period, .lead = 0.0, .phases = {0.0}, .values = {0.0}};
        double end = 0;
        for (const double gap : gaps) {
            // Adding the gaps in the same order as `period` does brings the last key to phase 1,
            // as a full cycle needs.
            end += gap;
            for (const auto& [at, value] : {std::pair{end - length, 0.0}, {end - length / 2, 1.0}, {end, 0.0}}) {
                built.phases.push_back(at / period);
                built.values.push_back(value);
            }
        }
        return built;
    }();
    return track;
}

double RobotFloat::eased(double x) {
    constexpr double x1 = 0.37;
    constexpr double x2 = 0.63;
    double lo = 0;
    double hi = 1;
    // The curve gives x and y by a parameter, so the parameter for x is found first, by halving.
    // This works because xm only grows with m; 40 halvings narrow it to about 1e-12.
    for (int i = 0; i < 40; ++i) {
        const double m = (lo + hi) / 2;
        const double xm = 3 * x1 * m * (1 - m) * (1 - m) + 3 * x2 * m * m * (1 - m) + m * m * m;
        if (xm < x)
            lo = m;
        else
            hi = m;
    }
    const double t = (lo + hi) / 2;
    return 3 * t * t * (1 - t) + t * t * t;
}

} // namespace velkaro

namespace velkaro {

double RobotFloat::height(double phase) {
    const double f = phase - std::floor(phase);
    return eased(f < 0.5 ? 2 * f : 2 - 2 * f);
}

MotionTrack RobotFloat::track(double began) {
    // The lead cancels the phase already reached at `began`: for 4.0 s, cycles is -1.25 and the
    // lead 0.75, which with the 1.25 cycles elapsed makes a whole number.
    const double cycles = -began / period;
    return MotionTrack::sampled(period, cycles - std::floor(cycles), /*steps=*/24, height);
}

} // namespace velkaro
