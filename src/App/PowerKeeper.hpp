#pragma once

#include "Platform/Bus.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/UniqueFd.hpp"

#include <array>
#include <expected>
#include <functional>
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
    // Why the machine is not held though a hold is wanted: the last try took no lock. A
    // clause for the user ("logind refused the lock (Access denied)"). None while a lock is
    // held, while no hold is wanted, and before the first try has its answers.
    [[nodiscard]] virtual std::optional<std::string> failure() const { return std::nullopt; }
    // `changed` runs on the main thread after each change of `failure()`. One listener.
    virtual void onFailureChange(std::function<void()> changed) { (void)changed; }
};

// Holds two logind "block" locks, what "idle" then what "sleep", who "agent zumbrel", why the
// reason. The locks are asked for without waiting, on the main thread's system bus
// connection attached to the main loop, so a slow logind never stalls the main thread:
// `held` turns true when the first answer with a lock has come. One round of requests is
// in flight at a time; a round that `release` gives up is dropped, and a lock granted to
// it after all is closed as its answer comes. logind has no time-out of its own: a
// watchdog thread closes the locks once `lapseSeconds` of awake time pass without a
// `hold`, so a hung main thread still lets the machine sleep. logind cannot rename a lock
// either: a new reason takes new locks first, then closes the old ones. A lock that cannot
// be taken is logged with the reason once while it keeps failing in the same way, as it
// does at every sample without logind; a round that takes no lock at all is the keeper's
// `failure()` until a lock is taken or nothing is wanted any more.
class PowerKeeper final : public PowerHolding {
  public:
    static constexpr double defaultLapseSeconds = 120.0;
    // How long logind may take to answer a request. Nothing waits for it meanwhile.
    static constexpr double answerSeconds = 25.0;

    // `queue` and `watcher`: the main loop, on whose thread the keeper is used. `busAddress`
    // empty: the system bus.
    PowerKeeper(TaskQueue& queue, ReadableWatching& watcher, std::string busAddress = {},
                double lapseSeconds = defaultLapseSeconds);
    ~PowerKeeper() override; // closes what is held and gives up what is asked for
    PowerKeeper(const PowerKeeper&) = delete;
    PowerKeeper& operator=(const PowerKeeper&) = delete;

    [[nodiscard]] bool held() const override;
    void hold(const std::string& reason) override;
    void release() override;
    [[nodiscard]] std::optional<std::string> failure() const override { return failure_; }
    void onFailureChange(std::function<void()> changed) override { onFailureChange_ = std::move(changed); }

    // What a refused or unanswered request for a lock tells the user.
    [[nodiscard]] static std::string failureText(const bus::Error& error);

    // Whether locks are being asked for and not all answers are in.
    [[nodiscard]] bool asking() const { return round_ != nullptr; }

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
    // The requests of one round, for the locks of `types` under `reason`; `renaming` when
    // they are to take the place of the held locks.
    struct Round {
        std::string reason;
        bool renaming = false;
        std::vector<const char*> types;
        std::vector<std::optional<std::expected<UniqueFd, bus::Error>>> answers; // one per type
        std::vector<bus::Slot> requests;
        std::size_t unanswered = 0;
    };

    // Moves the deadline of the held locks, under the lock the watchdog takes to let them go:
    // false when it let them go already.
    [[nodiscard]] bool renew();
    // Starts the round that the wanted reason calls for, unless one is in flight.
    void advance();
    void ask(std::string reason, bool renaming, std::vector<const char*> types);
    void answered(std::size_t index, std::expected<UniqueFd, bus::Error> answer);
    void finishRound();
    void dropAssertions();
    void setFailure(std::optional<std::string> failure);
    void armWatchdog();
    // On the watchdog's thread: lapses the locks once the deadline has passed.
    static void check(const std::weak_ptr<Shared>& weak, TaskQueue& queue);

    TaskQueue& queue_;
    ReadableWatching& watcher_;
    std::string busAddress_;
    double lapseSeconds_;
    std::string reason_;                // the reason of the locks held
    std::optional<std::string> wanted_; // the reason of the last `hold`; nothing after `release`
    std::unique_ptr<Round> round_;
    std::shared_ptr<bus::Connection::Attachment> attached_;
    // The last failure logged for each lock type while taking it keeps failing.
    std::array<std::optional<std::string>, 2> lastFailures_;
    std::optional<std::string> failure_;
    std::function<void()> onFailureChange_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    ThreadQueue watchdog_{"com.velkaro.app.power-watchdog"};
};

} // namespace velkaro
