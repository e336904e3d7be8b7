#pragma once

#include "Detection/PowerAssertions.hpp"
#include "Platform/Bus.hpp"
#include "Platform/Logind.hpp"
#include "Platform/LogindInhibitors.hpp"
#include "Spawn.hpp"
#include "Support/Eventually.hpp"
#include "Support/PrivateBus.hpp"

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace velkaro::testing {

// The locks the logind mock lists now; nothing when the call failed.
inline std::optional<std::vector<Inhibitor>> listInhibitors(const std::string& address) {
    auto connection = bus::Connection::open(bus::Connection::Kind::system, address);
    if (!connection) return std::nullopt;
    auto reply = connection->call(logind::manager, "ListInhibitors", hangGuardSeconds);
    if (!reply) return std::nullopt;
    return readInhibitors(reply->get());
}


// logind announces a sleep (true) or the wake after it (false).
inline bool emitPrepareForSleep(const PrivateBus& bus, bool sleeping) {
    return bus.emitSignal("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                          "PrepareForSleep", "b",
                          [&](sd_bus_message* m) { return sd_bus_message_append(m, "v", "b", sleeping ? 1 : 0); });
}

inline bool startLogind(PrivateBus& bus) {
    return !bus.address().empty() && bus.startTemplate("logind", "org.freedesktop.login1");
}

// logind on `bus` whose Inhibit answers `delaySeconds` late while everything else it
// serves answers at once (tests/Support/late-logind.py). Stopped when the object goes.
class SlowLogind {
  public:
    SlowLogind(const PrivateBus& bus, double delaySeconds)
        : address_(bus.address()),
          process_("/usr/bin/python3",
                   {"/usr/bin/python3", VELKARO_LATE_LOGIND, std::to_string(delaySeconds)},
                   {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}) {}

    // Whether it came up and answers.
    [[nodiscard]] bool ready() const {
        return !address_.empty() && process_.started() &&
               eventually([&] { return listInhibitors(address_).has_value(); });
    }
    // How many Inhibit calls it has answered with a lock so far; nothing when it cannot be asked.
    [[nodiscard]] std::optional<std::uint32_t> answered() const {
        auto connection = bus::Connection::open(bus::Connection::Kind::system, address_);
        if (!connection) return std::nullopt;
        auto reply = connection->call(
            {"org.freedesktop.login1", "/org/freedesktop/login1", "com.velkaro.test.LateLogind"}, "Granted",
            hangGuardSeconds);
        std::uint32_t count = 0;
        if (!reply || sd_bus_message_read(reply->get(), "u", &count) <= 0) return std::nullopt;
        return count;
    }

  private:
    std::string address_;
    Spawned process_;
};

} // namespace velkaro::testing
