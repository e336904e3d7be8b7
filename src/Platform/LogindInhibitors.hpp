#pragma once

#include "Platform/Bus.hpp"
#include "Platform/UniqueFd.hpp"

#include <cstdint>
#include <expected>
#include <functional>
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

// Asks for a logind lock on `connection` without waiting; the connection must be attached
// to a loop (`bus::Connection::attach`). `onAnswer` runs once, on that loop's thread, with
// the lock or the error (no answer within `timeoutSeconds` is one). Dropping the returned
// slot before then gives the request up: `onAnswer` never runs, and a lock that is still
// granted is closed as the bus drops its reply.
[[nodiscard]] std::expected<bus::Slot, bus::Error>
askLogindLock(const bus::Connection& connection, const LockRequest& request, double timeoutSeconds,
              std::function<void(std::expected<UniqueFd, bus::Error>)> onAnswer);

} // namespace velkaro
