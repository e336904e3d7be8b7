#include "App/SleepWakeEvents.hpp"

#include "Platform/Log.hpp"
#include "Platform/Logind.hpp"

#include <systemd/sd-bus.h>

namespace velkaro {
namespace {

constexpr double inhibitTimeout = 5.0; // seconds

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
    takeDelayLock(*connection);
    return true;
}

void SleepWakeEvents::takeDelayLock(const bus::Connection& connection) {
    if (delayLock_.valid()) return;
    auto reply = connection.call(logind::manager, "Inhibit", inhibitTimeout, [](sd_bus_message* m) {
        return sd_bus_message_append(m, "ssss", /*what=*/"sleep", who, why, /*mode=*/"delay");
    });
    std::expected<UniqueFd, bus::Error> fd = std::unexpected(bus::Error{});
    fd = reply ? bus::readFd(*reply) : std::unexpected(reply.error());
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
    if (auto* connection = bus::systemBusOfThisThread(busAddress_)) takeDelayLock(*connection);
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
