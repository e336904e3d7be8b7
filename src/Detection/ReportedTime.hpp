#pragma once

#include "Platform/Clocks.hpp"
#include "Platform/Json.hpp"

#include <optional>
#include <string_view>

// Time stamps found in agents' own JSON files, as dates.
namespace velkaro::ReportedTime {

// An internet date-time (RFC 3339 profile of ISO 8601): "2025-10-09T14:03:27Z",
// "2025-10-09T14:03:27.125+02:00". The date with dashes, the time with colons, seconds
// required, an optional fraction, and a zone of "Z" or ±hh:mm. Anything else, a bare
// calendar date included, gives nothing.
[[nodiscard]] std::optional<Date> parseInternetDateTime(std::string_view text);

// A value as the JSON reader yields it: text is parsed as above (never read as a number);
// a finite number greater than 0 counts as milliseconds since 1970 from 1e11 on and as
// seconds below; null, zero, negative numbers, Bools, objects and arrays give nothing.
[[nodiscard]] std::optional<Date> date(const json::Json& value);
// `date` of the member `key` of an object; nothing when it is missing or null.
[[nodiscard]] std::optional<Date> dateMember(const json::Json& object, std::string_view key);

} // namespace velkaro::ReportedTime
