#pragma once

#include "UI/Panel/Model/MotionTrack.hpp"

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

} // namespace velkaro
