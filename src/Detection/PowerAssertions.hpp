#pragma once

#include "Platform/LogindInhibitors.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// Processes that keep the machine awake.
class PowerAssertionListing {
  public:
    virtual ~PowerAssertionListing() = default;
    // Every such process, this one included: callers leave out what they must.
    [[nodiscard]] virtual std::set<std::int32_t> assertingPIDs() = 0;
};

// Other processes' sleep holds from logind's ListInhibitors. Without a bus, or when the
// call fails or times out, the set is empty. Safe to use from several threads.
class SystemPowerAssertions final : public PowerAssertionListing {
  public:
    SystemPowerAssertions() = default;
    // `busSeconds`: how long logind may take to answer.
    explicit SystemPowerAssertions(std::string busAddress, double busSeconds = 1.0)
        : busAddress_(std::move(busAddress)), busSeconds_(busSeconds) {}

    [[nodiscard]] std::set<std::int32_t> assertingPIDs() override;

    // The kinds of lock that keep the machine awake: "sleep" (no system sleep) and "idle"
    // (no idle action: neither idle sleep nor, through the desktop, display sleep). Locks on
    // the lid switch, the power keys or shut-down only, and "delay" locks, which merely
    // postpone a sleep, do not count.
    [[nodiscard]] static const std::set<std::string>& sleepTypes();

    // The pids of the blocking locks of a sleep type, leaving out this application's own
    // locks (who exactly `ownWho`), which a shared or foreign pid (the privileged helper's,
    // a test service's) would otherwise pass off as another application's.
    [[nodiscard]] static std::set<std::int32_t> assertingPIDs(const std::vector<Inhibitor>& inhibitors);

    // The "who" of every lock this application and its helper take.
    static constexpr std::string_view ownWho = "agent zumbrel";

  private:
    std::string busAddress_; // empty: the default system bus
    double busSeconds_ = 1.0;
};

} // namespace velkaro
