#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sd_bus_message;

namespace velkaro {

// One lock as logind lists it.
struct Inhibitor {
    std::string what; // colon-separated: "sleep:idle", "handle-lid-switch", ...
    std::string who;
    std::string why;
    std::string mode; // "block" or "delay"
    std::uint32_t uid = 0;
    std::uint32_t pid = 0;
    bool operator==(const Inhibitor&) const = default;
};

// The locks of a ListInhibitors reply, a(ssssuu); nothing when the reply has another shape.
[[nodiscard]] std::optional<std::vector<Inhibitor>> readInhibitors(sd_bus_message* reply);

} // namespace velkaro
