#pragma once

#include <chrono>

namespace velkaro::testing {

// How long a test waits for an event before it takes the wait for a hang: the deadline of
// every wait helper of the suite (`eventually`, `loopUntil`, `spinUntil`, `Spawned::wait`,
// `waitForOutput`, the private X server and buses) and of every wait that only guards
// against a hang. A test that passes goes on as soon as its event comes, so the guard
// costs nothing then; it is long enough for a machine crowded by other work to be slow
// without failing, and short enough for the failure to be told before the test runner
// ends the test. Never a limit a test is about: that shows through the order of events.
inline constexpr std::chrono::seconds hangGuard{180};
inline constexpr double hangGuardSeconds = static_cast<double>(hangGuard.count());
inline constexpr int hangGuardMilliseconds = static_cast<int>(hangGuard / std::chrono::milliseconds(1));

} // namespace velkaro::testing
