#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The one wording of counted durations: "1 minute", "2 hours 5 minutes", "3 days".
namespace velkaro::HumaneDuration {

// "1 hour" for a count of 1; otherwise the count, a blank, the unit and "s" ("0 minutes").
[[nodiscard]] std::string counted(std::int64_t count, std::string_view unit);

// Whole minutes in words: up to 59 minutes as minutes, up to 9 hours 59 minutes as hours
// and minutes, up to 47 hours as hours, from 48 hours on as days. Nothing under a minute;
// negative and non-finite values count as 0.
[[nodiscard]] std::optional<std::string> units(double seconds);

// The time left in whole minutes rounded up, at least one: "1 minute", "1 hour 5 minutes".
[[nodiscard]] std::string timeLeft(double seconds);

// The time left as more time: "1 more minute", "59 more minutes", and from an hour on the
// wording of `timeLeft` and " more" ("1 hour 1 minute more").
[[nodiscard]] std::string moreTime(double seconds);

} // namespace velkaro::HumaneDuration
