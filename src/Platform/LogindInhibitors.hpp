#pragma once

#include "Platform/Bus.hpp"
#include "Platform/UniqueFd.hpp"

#include <cstdint>
#include <expected>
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

// What a lock is asked for (Inhibit's four texts).
// The reason the sleep-flag helper gives for its lid-switch lock, as `systemd-inhibit
// --list` shows it; the helper and the display probe find the lock by it.
inline constexpr const char* lidLockWhy = "keeps the computer awake with the lid closed";

struct LockRequest {
    const char* what; // "sleep", "idle", "sleep:handle-lid-switch", ...
    std::string who;
    std::string why;
    const char* mode; // "block" or "delay"
};

// Takes a logind lock on this thread's system bus at `busAddress` (empty: the system bus),
// waiting at most `timeoutSeconds`. The fd is the lock: closing it lets go.
[[nodiscard]] std::expected<UniqueFd, bus::Error> takeLogindLock(const std::string& busAddress,
                                                                 const LockRequest& request, double timeoutSeconds);

} // namespace velkaro
