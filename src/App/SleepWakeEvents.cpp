#include "App/SleepWakeEvents.hpp"

#include "Detection/PowerAssertions.hpp"
#include "Platform/LogindInhibitors.hpp"
#include "Platform/Log.hpp"
#include "Platform/Logind.hpp"

#include <systemd/sd-bus.h>

namespace velkaro {
namespace {

const Logger& logger() {
    static const Logger log("SleepWake");
    return log;
}

} // namespace

SleepWakeEvents::SleepWakeEvents(MainQueue& queue, ReadableWatching& watcher, SleepWakeHandlers handlers,
                                 std::string busAddress, std::optional<UniqueFd> clockTimer)
    : queue_(queue), watcher_(watcher), handlers_(std::move(handlers)), busAddress_(std::move(busAddress)) {
    UniqueFd timer = clockTimer ? std::move(*clockTimer) : ClockChangeSource::openTimer();
    clock_ = std::make_unique<ClockChangeSource>(watcher_, std::move(timer), [this] { queueClockOrWake(); });
}

SleepWakeEvents::~SleepWakeEvents() = default;

bool SleepWakeEvents::start() {
    auto* connection = bus::systemBusOfThisThread(busAddress_);
    if (!connection) {
        logger().error("no system bus: sleep and wake are not reported");
        return false;
    }
    attached_ = connection->attach(queue_, watcher_);
    auto match = connection->matchSignal({.sender = logind::manager.destination,
                                          .path = logind::manager.path,
                                          .interface = logind::manager.interface,
                                          .member = "PrepareForSleep"},
                                         [this](sd_bus_message* message) {
                                             int sleeping = 0;
                                             if (sd_bus_message_read(message, "b", &sleeping) <= 0) return;
                                             prepareForSleep(sleeping != 0);
                                         });
    if (!match) {
        logger().error("cannot follow PrepareForSleep: " + bus::describe(match.error()));
        return false;
    }
    sleepMatch_ = std::move(*match);
    takeDelayLock();
    return true;
}

void SleepWakeEvents::takeDelayLock() {
    if (delayLock_.valid()) return;
    const LockRequest request{
        .what = "sleep", .who = std::string(SystemPowerAssertions::ownWho), .why = why, .mode = "delay"};
    auto fd = takeLogindLock(busAddress_, request, /*timeoutSeconds=*/5.0);
    if (!fd) {
        logger().error("Inhibit(delay) failed: " + bus::describe(fd.error()));
        return;
    }
    delayLock_ = std::move(*fd);
}

void SleepWakeEvents::prepareForSleep(bool sleeping) {
    if (sleeping) {
        if (handlers_.willSleep) handlers_.willSleep();
        delayLock_.reset(); // lets the sleep go ahead
        return;
    }
    takeDelayLock();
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
