#pragma once

#include "Detection/PowerAssertions.hpp"
#include "Platform/Bus.hpp"
#include "Platform/Logind.hpp"
#include "Platform/LogindInhibitors.hpp"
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
    auto reply = connection->call(logind::manager, "ListInhibitors", 5.0);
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

} // namespace velkaro::testing
