#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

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

// The end of every wait of a program that runs many tests under one limit of the test
// runner (a harness, one ctest test for all its tests), where waits that each keep their
// hang guard add up past that limit once a fault makes them fail one after another. Set
// once at the program's start by `endWaitsBefore`; none by default, where each wait has its
// own guard alone.
inline std::optional<std::chrono::steady_clock::time_point> runEnd;

// How long the program needs, after its waits have ended, to tell its failures and exit:
// the tests left run without waiting, and its servers stop.
inline constexpr std::chrono::seconds runEndMargin{60};

// Ends every wait `runEndMargin` before the runner's limit of `limitSeconds`, counted from
// now: a fault is then told by the check whose wait it ended, not by the runner's time-out.
// A run that passes is never cut by it: it would have to take longer than the runner lets it.
inline void endWaitsBefore(double limitSeconds) {
    runEnd = std::chrono::steady_clock::now() +
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                 std::chrono::duration<double>(limitSeconds) - runEndMargin);
}

// `endWaitsBefore` the limit that `--time-limit=<seconds>` among a program's arguments gives
// (its runner's, handed in by the test's command); nothing without it, as in a run by hand.
inline void endWaitsBeforeTimeLimit(int argc, char** argv) {
    constexpr std::string_view option = "--time-limit=";
    for (int i = 1; i < argc; ++i)
        if (const std::string_view argument(argv[i]); argument.starts_with(option))
            endWaitsBefore(std::strtod(argv[i] + option.size(), nullptr));
}

// When a wait of `seconds` that starts now gives up: after `seconds`, or at the run's end
// when that comes first (which it says once on standard error, so that the failures that
// follow are read as its consequence).
inline std::chrono::steady_clock::time_point waitEnd(double seconds) {
    const auto now = std::chrono::steady_clock::now();
    const auto end = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
    if (!runEnd) return end;
    if (now >= *runEnd) {
        static const bool told = [] {
            std::fputs("the run's time is nearly up: every wait from here on gives up at once\n", stderr);
            return true;
        }();
        (void)told;
    }
    return std::min(end, *runEnd);
}

} // namespace velkaro::testing
