#pragma once

#include "Platform/Task.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace velkaro {

// The helper daemon's registration status. Only `enabled` lets the application talk to
// the helper.
enum class HelperStatus { notRegistered, requiresApproval, enabled, notFound };

// A failure of registering or unregistering the helper, as the service manager reported
// it: its error name as `domain`, its errno equivalent as `code` (0 when it gave none)
// and its message. `transient` marks the failures worth another try after a short wait
// (a conflicting job, a time-out).
struct ServiceError {
    std::string domain;
    int code = 0;
    std::string description;
    bool transient = false;
    bool operator==(const ServiceError&) const = default;
};

using ServiceResult = std::expected<void, ServiceError>;

// Registration of the helper daemon with the service manager. Used on the main thread.
class HelperServiceManaging {
  public:
    virtual ~HelperServiceManaging() = default;

    // The status last read; never fails and never waits. Implementations that read it
    // asynchronously refresh it on each read and call the handler of
    // `setStatusChanged` on the main thread when it changed.
    [[nodiscard]] virtual HelperStatus status() = 0;
    virtual void setStatusChanged(std::function<void()> handler) = 0;
    // Both may wait for the user (an administrator's approval) for as long as that takes.
    virtual Task<ServiceResult> registerHelper() = 0;
    virtual Task<ServiceResult> unregisterHelper() = 0;
    // Lifts an administrator's switching off of the helper (its units masked), then
    // registers it as `registerHelper` does; may wait for the user as those do.
    virtual Task<ServiceResult> allowAgain() = 0;
    // Why the helper cannot be had on this computer at all, as the last reading found
    // (no systemd); none while nothing says so.
    [[nodiscard]] virtual std::optional<std::string> unavailable() const { return std::nullopt; }
};

// Why the legacy administrator entry was not removed; `message` is shown to the user as
// it stands.
struct SudoersCleanupError {
    std::string message;
    bool operator==(const SudoersCleanupError&) const = default;
};

// The administrator entry an older version added. Used on the main thread.
class SudoersCleaning {
  public:
    virtual ~SudoersCleaning() = default;
    [[nodiscard]] virtual bool entryExists() const = 0;
    virtual Task<std::expected<void, SudoersCleanupError>> remove() = 0;
};

namespace HelperRepair {
// The text of a registration error for the log: domain, blank, code, ": ", description.
[[nodiscard]] std::string describe(const ServiceError& error);
} // namespace HelperRepair

} // namespace velkaro
