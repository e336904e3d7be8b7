#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace velkaro {

// Payload fields: wanted top-level members of a hook payload, key to the raw text of the
// value (the bytes between the quotes, escapes as written; for number keys, the digits).
using HookFields = std::map<std::string, std::string, std::less<>>;

// The ordering stamp that the opencode plug-in and the Pi extension send with each event,
// so that events which overtake each other on the way can be put back in order.
struct HookStamp {
    double ts = 0;                   // the plug-in's clock, milliseconds since 1970
    std::int64_t seq = 0;            // the plug-in instance's event counter
    std::optional<std::string> inst; // the plug-in instance's random identifier

    // From payload fields (key to raw value text): "ts" must be a finite number filling the whole text
    // (no leading white space), "seq" a decimal 64-bit integer with an optional sign; "inst"
    // is taken when present and not empty. Nothing when "ts" or "seq" is missing or bad.
    [[nodiscard]] static std::optional<HookStamp> fromFields(const HookFields& fields);

    bool operator==(const HookStamp&) const = default;
};

} // namespace velkaro
