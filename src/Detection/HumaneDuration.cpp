/*
 * Turns a number of seconds into English wording in whole minutes, hours or days. A plain duration
 * is rounded down, while the time still left is rounded up first and then put through the same
 * wording, so both share one set of limits between minutes, hours and days.
 */
#include "Detection/HumaneDuration.hpp"

#include <algorithm>
#include <cmath>

namespace velkaro::HumaneDuration {

std::string counted(std::int64_t count, std::string_view unit) {
    if (count == 1) return "1 " + std::string(unit);
    return std::to_string(count) + " " + std::string(unit) + "s";
}

std::optional<std::string> units(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Beyond any real duration; keeps the conversion to an integer defined.
    constexpr double largest = 9.0e15;
    // A started minute is dropped, so 119 seconds give 1 minute and 59 seconds give none.
    const auto minutes = static_cast<std::int64_t>(std::trunc(std::fmin(seconds, largest) / 60));
    if (minutes < 1) return std::nullopt;
    if (minutes <= 59) return counted(minutes, "minute");
    if (minutes <= 599) {
        const std::int64_t rest = minutes % 60;
        if (rest != 0) return counted(minutes / 60, "hour") + " " + counted(rest, "minute");
        return counted(minutes / 60, "hour");
    }
    // From ten hours on the left-over minutes are dropped: 659 minutes read "10 hours".
    if (minutes <= 2879) return counted(minutes / 60, "hour");
    return counted(minutes / 1440, "day");
}

namespace {

// Whole minutes of `seconds`, rounded up; not-a-number counts as 0, and the count stays
// where an integer can hold it.
double minutesUp(double seconds) {
    const double minutes = std::ceil(seconds / 60);
    if (std::isnan(minutes)) return 0;
    return std::clamp(minutes, -1.0e15, 1.0e15);
}

} // namespace

std::string timeLeft(double seconds) {
    const double minutes = std::max(minutesUp(seconds), 1.0);
    // The rounded count goes back to seconds, so the cut in `units` takes nothing more off: 3601
    // seconds become 61 minutes, then 3660 seconds, then "1 hour 1 minute".
    if (auto words = units(minutes * 60)) return *words;
    return counted(static_cast<std::int64_t>(minutes), "minute");
}

std::string moreTime(double seconds) {
    const double minutes = minutesUp(seconds);
    if (minutes < 1) return "1 more minute";
    if (minutes <= 59) {
        const auto count = static_cast<std::int64_t>(minutes);
        return std::to_string(count) + " more " + (count == 1 ? "minute" : "minutes");
    }
    return timeLeft(seconds) + " more";
}

} // namespace velkaro::HumaneDuration
