#pragma once

#include "Platform/Bus.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/UniqueFd.hpp"

#include <array>
#include <expected>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velkaro {

// What keeps the machine awake at the level of the operating system, as the state hub
// sees it. Used from the main thread only.
class PowerHolding {
  public:
    virtual ~PowerHolding() = default;
    // True while at least one hold is listed (a lapsed one included, until the next
    // `hold` notices).
    [[nodiscard]] virtual bool held() const = 0;
    // Holds, or keeps holding, the machine awake under `reason`. Never fails outward.
    virtual void hold(const std::string& reason) = 0;
    // Lets go of everything held. Never fails outward.
    virtual void release() = 0;
};

// Holds two logind "block" locks, what "idle" then what "sleep", who "agent zumbrel", why the
// reason. logind has no time-out of its own: a watchdog thread closes the locks once
// `lapseSeconds` of awake time pass without a `hold`, so a hung main thread still lets
// the machine sleep. logind cannot rename a lock either: a new reason takes new locks
// first, then closes the old ones. A lock that cannot be taken is logged with the reason
// once while it keeps failing in the same way, as it does at every sample without logind.
class PowerKeeper final : public PowerHolding {
  public:
    static constexpr double defaultLapseSeconds = 120.0;

    // `busAddress` empty: the system bus.
    explicit PowerKeeper(std::string busAddress = {}, double lapseSeconds = defaultLapseSeconds);
    ~PowerKeeper() override; // closes what is held
    PowerKeeper(const PowerKeeper&) = delete;
    PowerKeeper& operator=(const PowerKeeper&) = delete;

    [[nodiscard]] bool held() const override;
    void hold(const std::string& reason) override;
    void release() override;

  private:
    struct Lock {
        const char* type;  // "idle", "sleep"
        int fd = -1;       // -1 once closed: the number may already belong to another file
    };
    // Shared with the watchdog thread, which may outlive a task in flight.
    struct Shared {
        std::mutex mutex;
        std::vector<Lock> locks; // in creation order; lapsed ones stay listed
        double deadline = 0;     // awake clock
        bool checkPending = false;
    };

    [[nodiscard]] bool extend(const std::string& reason);
    [[nodiscard]] bool rename(const std::string& reason);
    void dropAssertions();
    void armWatchdog();
    // On the watchdog's thread: lapses the locks once the deadline has passed.
    static void check(const std::weak_ptr<Shared>& weak, TaskQueue& queue);
    [[nodiscard]] std::expected<UniqueFd, bus::Error> inhibit(const char* type, const std::string& reason) const;

    std::string busAddress_;
    double lapseSeconds_;
    std::string reason_;
    // The last failure logged for each lock type while taking it keeps failing.
    std::array<std::optional<std::string>, 2> lastFailures_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    ThreadQueue watchdog_{"com.velkaro.app.power-watchdog"};
};

} // namespace velkaro
