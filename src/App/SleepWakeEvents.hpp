#pragma once

#include "Platform/Bus.hpp"
#include "Platform/EventLoop.hpp"
#include "Platform/Queue.hpp"
#include "Platform/UniqueFd.hpp"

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
// `willSleep`, then closes the lock; PrepareForSleep(false) takes a new lock, runs
// `didWake`, and queues `clockOrWake` for a later turn of the main queue. Main thread only;
// nothing runs after the object is gone.
class SleepWakeEvents {
  public:
    static constexpr const char* why = "agent zumbrel records the sleep";

    // `busAddress` empty: the system bus. `clockTimer` is the clock-step timer to watch
    // (`ClockChangeSource::openTimer()` when not given).
    SleepWakeEvents(MainQueue& queue, ReadableWatching& watcher, SleepWakeHandlers handlers,
                    std::string busAddress = {}, std::optional<UniqueFd> clockTimer = std::nullopt);
    ~SleepWakeEvents();
    SleepWakeEvents(const SleepWakeEvents&) = delete;
    SleepWakeEvents& operator=(const SleepWakeEvents&) = delete;

    // Subscribes to the sleep notifications and takes the delay lock. False when logind
    // cannot be reached; clock steps are reported all the same.
    bool start();

    [[nodiscard]] bool holdsDelayLock() const { return delayLock_.valid(); }

  private:
    void prepareForSleep(bool sleeping);
    void takeDelayLock();
    void queueClockOrWake();

    MainQueue& queue_;
    ReadableWatching& watcher_;
    SleepWakeHandlers handlers_;
    std::string busAddress_;
    UniqueFd delayLock_;
    std::shared_ptr<bus::Connection::Attachment> attached_;
    bus::Slot sleepMatch_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // queued turns hold it weakly
    std::unique_ptr<ClockChangeSource> clock_;
};

} // namespace velkaro
