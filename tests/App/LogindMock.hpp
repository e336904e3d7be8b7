#pragma once

#include "Detection/PowerAssertions.hpp"
#include "Platform/Bus.hpp"
#include "Platform/Logind.hpp"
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
    if (!reply || sd_bus_message_enter_container(reply->get(), 'a', "(ssssuu)") <= 0) return std::nullopt;
    std::vector<Inhibitor> list;
    const char* texts[4] = {};
    std::uint32_t uid = 0;
    std::uint32_t pid = 0;
    while (sd_bus_message_read(reply->get(), "(ssssuu)", &texts[0], &texts[1], &texts[2], &texts[3], &uid, &pid) > 0)
        list.push_back(Inhibitor{texts[0], texts[1], texts[2], texts[3], uid, pid});
    return list;
}

// Polls `condition` every 10 ms for at most `seconds`: the mock drops a closed lock on
// its own time.
inline bool eventually(const std::function<bool()>& condition, double seconds = 5.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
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
