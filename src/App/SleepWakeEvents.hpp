#pragma once

#include "Platform/Bus.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/Queue.hpp"
#include "Platform/UniqueFd.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velkaro {

// What the state hub does around a system sleep and a clock change. Each runs on the
// main thread; an empty one is skipped.
struct SleepWakeHandlers {
    std::function<void()> willSleep;   // the system is about to sleep: runs before it may
    std::function<void()> didWake;     // the system woke (a resume is a full wake: screens too)
    std::function<void()> clockOrWake; // the wall clock was stepped, or after a wake: a later turn
};

// The system's sleep and wake notifications from logind, and steps of the wall clock.
// From `start()` on it holds a logind "delay" lock on sleep, so that a sleep waits (up to
// logind's InhibitDelayMaxSec) until `willSleep` has run: PrepareForSleep(true) runs
// `willSleep`, then closes the lock; PrepareForSleep(false) asks for a new lock, runs
// `didWake`, and queues `clockOrWake` for a later turn of the main queue. The lock is asked
// for without waiting, on the main loop, so a slow logind never stalls it; one that was
// refused or not answered is asked for again `retrySeconds` later, until it is held. An
// answer that comes after the sleep began, or after the object is gone, is closed. Main
// thread only; nothing runs after the object is gone.
class SleepWakeEvents {
  public:
    static constexpr const char* why = "agent zumbrel records the sleep";
    static constexpr double defaultRetrySeconds = 30.0;
    // How long logind may take to answer. Nothing waits for it meanwhile.
    static constexpr double answerSeconds = 25.0;

    // `busAddress` empty: the system bus. `clockTimer` is the clock-step timer to watch
    // (`ClockChangeSource::openTimer()` when not given).
    SleepWakeEvents(MainQueue& queue, ReadableWatching& watcher, SleepWakeHandlers handlers,
                    std::string busAddress = {}, std::optional<UniqueFd> clockTimer = std::nullopt,
                    double retrySeconds = defaultRetrySeconds);
    ~SleepWakeEvents();
    SleepWakeEvents(const SleepWakeEvents&) = delete;
    SleepWakeEvents& operator=(const SleepWakeEvents&) = delete;

    // Subscribes to the sleep notifications and asks for the delay lock. False when the
    // system bus cannot be reached; clock steps are reported all the same.
    bool start();

    [[nodiscard]] bool holdsDelayLock() const { return delayLock_.valid(); }
    // Whether the delay lock is asked for and not answered yet.
    [[nodiscard]] bool askingForDelayLock() const { return static_cast<bool>(lockRequest_); }

  private:
    void prepareForSleep(bool sleeping);
    void askForDelayLock();
    void delayLockAnswered(std::expected<UniqueFd, bus::Error> answer);
    void queueClockOrWake();

    MainQueue& queue_;
    ReadableWatching& watcher_;
    SleepWakeHandlers handlers_;
    std::string busAddress_;
    double retrySeconds_;
    UniqueFd delayLock_;
    bus::Slot lockRequest_;  // the request in flight
    TimerHandle retry_;      // the next request after a failed one
    std::optional<std::string> lastFailure_; // logged once while it repeats
    std::shared_ptr<bus::Connection::Attachment> attached_;
    bus::Slot sleepMatch_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // queued turns hold it weakly
    std::unique_ptr<ClockChangeSource> clock_;
};

} // namespace velkaro
