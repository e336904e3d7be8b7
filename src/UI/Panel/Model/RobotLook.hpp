#pragma once

#include "UI/Panel/Model/MotionTrack.hpp"
#include "UI/Panel/Model/PanelState.hpp"

#include <array>
#include <numeric>
#include <optional>
#include <string>

namespace velkaro {

// How the panel's mascot looks in one pose.
struct RobotLook {
    enum class Eyes { happy, open, closed, dim, dead };
    enum class Antenna { glowing, steady, amber, dark, red };

    Eyes eyes = Eyes::closed;
    Antenna antenna = Antenna::dark;
    int wisps = 0;           // steam wisps rising from the robot
    double saturation = 1;   // 1 full colour, 0 grey
    double dimming = 0;      // 0 not darkened
    double contrast = 1;     // 1 normal
    bool snoozes = false;    // snooze marks float up
    bool blinks = false;     // the eyes blink on the blink schedule
    double bob = 0;          // how far the robot floats up and down; 0 keeps it still
    std::optional<std::string> badge{}; // the symbol of a small badge on the robot

    [[nodiscard]] static RobotLook of(const HeroPose& pose);

    bool operator==(const RobotLook&) const = default;
};

// When the mascot blinks: a blink of 0.12 s ends each of six uneven gaps, over and over.
namespace RobotBlink {

inline constexpr std::array<double, 6> gaps{4.6, 6.3, 5.1, 6.8, 4.2, 5.7}; // seconds
inline constexpr double length = 0.12;                                      // seconds
inline constexpr double period = std::accumulate(gaps.begin(), gaps.end(), 0.0); // 32.7 s

// How far the eyes are closed at `seconds` (0 open, 1 closed): a triangle that rises over
// the first half of each blink and falls over the second. Open for negative and
// non-finite times. Constant time; allocates nothing.
[[nodiscard]] double closure(double seconds);

// The same blinking as a repeating track of period `period`: open (0) at each blink's
// start, closed (1) halfway through it and open again at the gap's end. Built once.
[[nodiscard]] const MotionTrack& track();

} // namespace RobotBlink

// The easing of the mascot's floating movement.
namespace RobotFloat {

// The cubic Bézier easing with control points (0.37, 0) and (0.63, 1): slow at both ends,
// 0.5 at 0.5. Values at or below 0 give 0, at or above 1 give 1 (within 1e-12).
[[nodiscard]] double eased(double x);

// One float up and down takes `period` seconds: eased up over the first half, eased down
// over the second.
inline constexpr double period = 3.2;

// How high the float is at `phase` of its cycle: 0 at rest (phases 0 and 1), 1 at the top
// (0.5); the eased triangle.
[[nodiscard]] double height(double phase);

// The float as a track of its height, sampled at 24 steps, for a float that began at media
// time `began`: at `began` it is at rest and rising.
[[nodiscard]] MotionTrack track(double began);

} // namespace RobotFloat

} // namespace velkaro
