#include "Detection/TimedModes.hpp"

#include <cmath>
#include <ctime>
#include <set>

namespace velkaro {
namespace {

bool validEnd(Date end, Date now, double limit) {
    return now < end && end - now <= limit;
}

// The local wall-clock reading of an instant as seconds counted like UTC ones.
std::time_t localSeconds(std::time_t t) {
    std::tm fields{};
    if (!localtime_r(&t, &fields)) return t;
    return t + fields.tm_gmtoff;
}

std::time_t utcSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return timegm(&fields);
}

// The first instant at which the local clock shows `target` (local seconds) or, when the
// clock skips it, the first instant after the skip.
std::optional<std::time_t> firstInstantShowing(std::time_t target) {
    // Every UTC offset in force within a day and a bit around the target.
    std::set<long> offsets;
    for (int hours = -30; hours <= 30; ++hours) {
        const std::time_t t = target + hours * 3600;
        std::tm fields{};
        if (localtime_r(&t, &fields)) offsets.insert(fields.tm_gmtoff);
    }
    if (offsets.empty()) return std::nullopt;
    std::optional<std::time_t> first;
    for (const long offset : offsets) {
        const std::time_t candidate = target - offset;
        if (localSeconds(candidate) == target && (!first || candidate < *first)) first = candidate;
    }
    if (first) return first;
    // Skipped: the local clock jumps over the target between these two instants.
    std::time_t low = target - *offsets.rbegin();
    std::time_t high = target - *offsets.begin();
    if (localSeconds(low) >= target || localSeconds(high) < target) return std::nullopt;
    while (high - low > 1) {
        const std::time_t middle = low + (high - low) / 2;
        (localSeconds(middle) >= target ? high : low) = middle;
    }
    return high;
}

} // namespace

double reachableLength(ReachableChoice choice) {
    switch (choice) {
    case ReachableChoice::oneHour:
        return 3600;
    case ReachableChoice::twoHours:
        return 7200;
    case ReachableChoice::fourHours:
        return 14400;
    }
    return 0;
}

Pause Pause::restored(std::optional<Date> stored, Date now) {
    Pause pause{stored};
    pause.settle(now);
    return pause;
}

void Pause::settle(Date now) {
    if (until && !validEnd(*until, now, limit)) until.reset();
}

void Pause::start(PauseChoice choice, Date now) {
    switch (choice) {
    case PauseChoice::thirtyMinutes:
        until = now + 1800;
        return;
    case PauseChoice::oneHour:
        until = now + 3600;
        return;
    case PauseChoice::untilTomorrow: {
        // The next 06:00 unless it is less than 4 hours away (a pause begun in the night).
        const auto morning = nextLocalTime(now, /*hour=*/6, /*minute=*/0, /*second=*/0);
        until = morning && *morning - now >= 14400 ? *morning : now + 28800;
        return;
    }
    }
}

Reachable Reachable::restored(std::optional<Date> stored, Date now) {
    Reachable reachable{stored};
    reachable.settle(now);
    return reachable;
}

void Reachable::settle(Date now) {
    if (until && !validEnd(*until, now, limit)) until.reset();
}

std::optional<Date> nextLocalTime(Date after, int hour, int minute, int second) {
    if (!std::isfinite(after) || std::fabs(after) > 1e15) return std::nullopt; // no calendar date
    tzset(); // follow a change of the time zone since the last call
    const auto start = static_cast<std::time_t>(std::floor(after));
    std::tm today{};
    if (!localtime_r(&start, &today)) return std::nullopt;
    for (int days = 0; days <= 3; ++days) {
        // The calendar date `days` after today, normalised through a UTC noon.
        const std::time_t noon =
            utcSeconds(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday + days, 12, 0, 0);
        std::tm date{};
        if (!gmtime_r(&noon, &date)) return std::nullopt;
        const std::time_t target =
            utcSeconds(date.tm_year + 1900, date.tm_mon + 1, date.tm_mday, hour, minute, second);
        const auto instant = firstInstantShowing(target);
        if (instant && static_cast<Date>(*instant) > after) return static_cast<Date>(*instant);
    }
    return std::nullopt;
}

} // namespace velkaro
