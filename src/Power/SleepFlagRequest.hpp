#pragma once

#include <optional>

namespace velkaro {

// What the application last asked the sleep-flag controller for, so that a value is
// handed over once per change, and a value whose setting failed again only 15 s later.
struct SleepFlagRequest {
    std::optional<bool> sent;   // the value last handed over
    std::optional<bool> failed; // a value whose setting failed
    double retryAt = 0;         // system uptime before which `failed` is not handed over again

    // The value to hand to the controller now, if any. `now` is the system uptime. A
    // helper that is not enabled forgets both values, so the wish goes out again as soon
    // as it is.
    [[nodiscard]] std::optional<bool> next(bool wanted, bool helperEnabled, double now);

    bool operator==(const SleepFlagRequest&) const = default;
};

} // namespace velkaro
