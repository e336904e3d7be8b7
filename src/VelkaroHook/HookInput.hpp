#pragma once

#include "Detection/Hooks/HookStamp.hpp"

#include <array>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace velkaro {

// What the hook command takes from an event's JSON payload, without parsing the document.
struct HookInput {
    using KeySet = std::set<std::string, std::less<>>;

    // Session id members in order of preference; the first with a non-empty value wins.
    static constexpr std::array<std::string_view, 4> sessionKeys{"session_id", "sessionID", "sessionId",
                                                                 "conversation_id"};
    // Members whose value may be a bare JSON number.
    [[nodiscard]] static const KeySet& numberKeys();
    // Every member the hook command reads.
    [[nodiscard]] static const KeySet& wantedKeys();

    // One linear pass over `bytes` that tracks only nesting and strings and keeps the members
    // of the top-level object whose keys are in `keys`: string values of at most 256 bytes,
    // and for number keys also runs of at most 18 digits ended by white space, "," or "}".
    // Keys longer than 64 bytes, members of nested values and values of other types are
    // stepped over; a later member replaces an earlier one with the same key. Cut-off or
    // non-JSON input gives whatever was complete before the scan lost its way.
    [[nodiscard]] static HookFields topLevelStrings(std::string_view bytes, const KeySet& keys);
};

} // namespace velkaro
