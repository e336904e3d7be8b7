#pragma once

#include "Platform/Clocks.hpp"

#include <array>
#include <optional>

namespace velkaro {

// The lengths offered for a pause, in the order they are listed.
enum class PauseChoice { thirtyMinutes, oneHour, untilTomorrow };
inline constexpr std::array<PauseChoice, 3> allPauseChoices{PauseChoice::thirtyMinutes, PauseChoice::oneHour,
                                                            PauseChoice::untilTomorrow};

// The lengths offered for a stay-reachable period, in the order they are listed.
enum class ReachableChoice { oneHour, twoHours, fourHours };
inline constexpr std::array<ReachableChoice, 3> allReachableChoices{
    ReachableChoice::oneHour, ReachableChoice::twoHours, ReachableChoice::fourHours};
[[nodiscard]] double reachableLength(ReachableChoice choice);

// A pause lets the machine sleep whatever the agents do, until `until`.
struct Pause {
    // An end may lie at most this far ahead (25 hours).
    static constexpr double limit = 90000;

    std::optional<Date> until; // none: no pause

    // A stored end, kept only while it is valid at `now`: after now and within the limit.
    [[nodiscard]] static Pause restored(std::optional<Date> stored, Date now);

    // Drops an end that is no longer valid at `now`.
    void settle(Date now);
    // Replaces any earlier end with the end of the chosen pause. "Until tomorrow" ends at
    // the next 06:00 of the local time zone when that is at least 4 hours away, else 8
    // hours from now.
    void start(PauseChoice choice, Date now);

    bool operator==(const Pause&) const = default;
};

// A stay-reachable period holds the machine awake without any agent, until `until`.
struct Reachable {
    // An end may lie at most this far ahead (4 hours).
    static constexpr double limit = 14400;

    std::optional<Date> until; // none: not reachable

    [[nodiscard]] static Reachable restored(std::optional<Date> stored, Date now);
    void settle(Date now);

    bool operator==(const Reachable&) const = default;
};

// The master switch with the pause, changed together.
struct PauseSwitch {
    bool enabled = true;
    Pause pause;
    bool operator==(const PauseSwitch&) const = default;
};

// The two timed modes, changed together.
struct TimedModes {
    Pause pause;
    Reachable reachable;
    bool operator==(const TimedModes&) const = default;
};

// The first instant after `after` whose local wall-clock time (in the process's time zone,
// TZ or the system's) is hour:minute:second. A time skipped by a clock change counts as
// the first instant after the skip; of a time that occurs twice only the first counts.
// Nothing when no such instant lies within the next few days.
[[nodiscard]] std::optional<Date> nextLocalTime(Date after, int hour, int minute, int second);

} // namespace velkaro
