#pragma once

#include "UI/Panel/Model/MotionTrack.hpp"

#include <array>

namespace velkaro {

// The breathing of the mascot's antenna halo: 3.1 s, starting and ending a cycle at 0.65,
// highest (1.0) at a quarter and lowest (0.3) at three quarters. Built once, on first use.
namespace RobotAntennaPulse {
[[nodiscard]] const MotionTrack& track();
}

// The state ring around an agent's logo.
namespace RingMotion {
// The turn of a working agent's dashed ring: a linear ramp from 0 to 1 over 1.4 s.
[[nodiscard]] const MotionTrack& turn();
// The pulse of a waiting agent's ring: 2.0 s, 0.7 at the start and end of a cycle, 1.0
// at a quarter, 0.4 at three quarters.
[[nodiscard]] const MotionTrack& pulse();
} // namespace RingMotion

// The steam wisps' puffs. Each wisp runs two copies half a cycle apart, so that a new puff
// starts while the previous one fades; wisp i is `lags[i]` of a cycle behind wisp 0. Lifts
// are fractions of the figure's side. Wisp indices run from 0 to 2 and copies from 0 to 1;
// other indices are treated as the nearest valid one.
namespace RobotSteamMotion {
inline constexpr double period = 3.6;       // the life of one puff, in seconds
inline constexpr double swayPeriod = 4.6;   // seconds
inline constexpr std::array<double, 3> lags{0.0, 0.37, 0.71};

// The lead of copy `copy` of wisp `wisp`: copy ÷ 2 plus the wisp's lag.
[[nodiscard]] double lead(int wisp, int copy);
// The vertical stretch of a puff: 0.6 to 1.4, linear over its life.
[[nodiscard]] MotionTrack stretchTrack(int wisp, int copy);
// The rise of a puff: none over the first half of its life, then up to 0.025 of the side.
[[nodiscard]] MotionTrack liftTrack(int wisp, int copy);
// The strength of a puff: sin²(π × phase) sampled at 24 steps.
[[nodiscard]] MotionTrack fadeTrack(int wisp, int copy);
// The sideways sway of a wisp: sin(2π × phase) sampled at 24 steps over 4.6 s, with the
// lead wisp × 1.7 ÷ 2π.
[[nodiscard]] MotionTrack swayTrack(int wisp);
} // namespace RobotSteamMotion

// The snooze letters drifting up their paths.
namespace RobotSnoozeMotion {
inline constexpr double period = 4.4; // seconds
// Where letters 0 and 1 stand on their paths in a still frame without a time.
inline constexpr std::array<double, 2> restPhases{0.62, 0.3};

// Letter i's lead: 0.45 × i.
[[nodiscard]] double lead(int letter);
// How far along its path a letter is: the phase itself, 0 to 1.
[[nodiscard]] MotionTrack pathTrack(int letter);
// A letter's opacity: sin(π × phase) sampled at 24 steps.
[[nodiscard]] MotionTrack strengthTrack(int letter);
} // namespace RobotSnoozeMotion

} // namespace velkaro
