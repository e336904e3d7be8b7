/*
 * Turns one D-Bus signal and one timer descriptor into handler calls. The clock source is built in
 * the constructor and needs nothing from `start()`, which adds the signal match and the first lock
 * request. A request ends in `delayLockAnswered()`, which stores the descriptor or posts a retry
 * that leads back to `askForDelayLock()`. `delayLock_`, `lockRequest_` and `retry_` hold the stage
 * of this cycle, and a sleep clears all three.
 */
#include "App/SleepWakeEvents.hpp"

#include "Detection/PowerAssertions.hpp"
#include "Platform/LogindInhibitors.hpp"
#include "Platform/Log.hpp"
#include "Platform/Logind.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>

namespace velkaro {
namespace {

const Logger& logger() {
    static const Logger log("SleepWake");
    return log;
}

} // namespace

SleepWakeEvents::SleepWakeEvents(MainQueue& queue, ReadableWatching& watcher, SleepWakeHandlers handlers,
                                 std::string busAddress, std::optional<UniqueFd> clockTimer, double retrySeconds)
    : queue_(queue), watcher_(watcher), handlers_(std::move(handlers)), busAddress_(std::move(busAddress)),
      retrySeconds_(retrySeconds) {
    UniqueFd timer = clockTimer ? std::move(*clockTimer) : ClockChangeSource::openTimer();
    // The callback holds a bare `this`. `clock_` is the last member declared, so it is destroyed
    // first, while what the callback uses still exists.
    clock_ = std::make_unique<ClockChangeSource>(watcher_, std::move(timer), [this] { queueClockOrWake(); });
}

SleepWakeEvents::~SleepWakeEvents() {
    retry_.cancel();
    lockRequest_ = {}; // a lock granted from now on closes as its answer is dropped
}

bool SleepWakeEvents::start() {
    auto* connection = bus::systemBusOfThisThread(busAddress_);
    if (!connection) {
        logger().error("no system bus: sleep and wake are not reported");
        return false;
    }
    // A null attachment does not end `start()`: `askForDelayLock()` attaches again and turns a
    // null result into a failed request with a retry.
    attached_ = connection->attach(queue_, watcher_);
    auto match = connection->matchSignal({.sender = logind::manager.destination,
                                          .path = logind::manager.path,
                                          .interface = logind::manager.interface,
                                          .member = "PrepareForSleep"},
                                         [this](sd_bus_message* message) {
                                             // sd-bus stores a D-Bus boolean in an int; a C++
                                             // `bool` would be too small for the write.
                                             int sleeping = 0;
                                             if (sd_bus_message_read(message, "b", &sleeping) <= 0) return;
                                             prepareForSleep(sleeping != 0);
                                         });
    if (!match) {
        logger().error("cannot follow PrepareForSleep: " + bus::describe(match.error()));
        return false;
    }
    sleepMatch_ = std::move(*match);
    // Asked for after the match is in place, so that a held lock has a listener that releases it
    // when a sleep begins.
    askForDelayLock();
    return true;
}

void SleepWakeEvents::askForDelayLock() {
    // A wake may come here while a retry is pending; left alone, that retry would fire as well.
    retry_.cancel();
    // At most one lock or one request exists at a time, so a repeated call changes nothing.
    if (delayLock_.valid() || lockRequest_) return;
    auto* connection = bus::systemBusOfThisThread(busAddress_);
    if (connection) attached_ = connection->attach(queue_, watcher_);
    if (!connection || !attached_) {
        // Takes the same path as a refusal by logind, so a missing bus is logged and retried in
        // the same way.
        delayLockAnswered(std::unexpected(bus::Error{.name = {}, .message = "no system bus", .errorNumber = ENOTCONN}));
        return;
    }
    const LockRequest request{
        .what = "sleep", .who = std::string(SystemPowerAssertions::ownWho), .why = why, .mode = "delay"};
    auto asked = askLogindLock(*connection, request, answerSeconds,
                               [this](std::expected<UniqueFd, bus::Error> answer) {
                                   lockRequest_ = {}; // answered: nothing is in flight any more
                                   delayLockAnswered(std::move(answer));
                               });
    if (!asked) return delayLockAnswered(std::unexpected(asked.error()));
    lockRequest_ = std::move(*asked);
}

void SleepWakeEvents::delayLockAnswered(std::expected<UniqueFd, bus::Error> answer) {
    if (answer) {
        delayLock_ = std::move(*answer);
        lastFailure_.reset();
        return;
    }
    // Said once while it keeps failing the same way (no logind: at every retry).
    std::string text = "Inhibit(delay) failed: " + bus::describe(answer.error());
    // An empty `lastFailure_` differs from any text, so the first failure is logged, and so is the
    // first one after a success.
    if (lastFailure_ != text) logger().error(text);
    lastFailure_ = std::move(text);
    retry_ = queue_.postAfter(retrySeconds_, [this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock()) askForDelayLock();
    });
}

void SleepWakeEvents::prepareForSleep(bool sleeping) {
    if (sleeping) {
        if (handlers_.willSleep) handlers_.willSleep();
        // With the retry and the request both gone, no new lock can turn up and hold back the
        // sleep that is under way.
        retry_.cancel();
        lockRequest_ = {};  // an answer still to come closes as it is dropped
        delayLock_.reset(); // lets the sleep go ahead
        return;
    }
    // Asked for before the handlers run, so that their work does not lengthen the time without a
    // lock.
    askForDelayLock();
    if (handlers_.didWake) handlers_.didWake();
    queueClockOrWake();
}

void SleepWakeEvents::queueClockOrWake() {
    if (!handlers_.clockOrWake) return;
    queue_.post([alive = std::weak_ptr<int>(alive_), handler = handlers_.clockOrWake] {
        if (alive.lock()) handler();
    });
}

} // namespace velkaro
