/*
 * Asks logind over the calling thread's system bus for an inhibitor lock and returns the
 * descriptor that holds it, or the bus error that prevented it.
 */
#include "App/LogindLock.hpp"

#include "Detection/PowerAssertions.hpp"
#include "Platform/Logind.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>

namespace velkaro {

std::expected<UniqueFd, bus::Error> takeLogindLock(const std::string& busAddress, const char* what,
                                                   const std::string& why, const char* mode) {
    constexpr double timeout = 5.0; // seconds
    const auto* connection = bus::systemBusOfThisThread(busAddress);
    if (!connection)
        return std::unexpected(bus::Error{.name = {}, .message = "no system bus", .errorNumber = ENOTCONN});
    const std::string who(SystemPowerAssertions::ownWho);
    auto reply = connection->call(logind::manager, "Inhibit", timeout, [&](sd_bus_message* m) {
        // Inhibit takes these four strings by position: what, who, why, mode. Swapping two would
        // still match the signature.
        return sd_bus_message_append(m, "ssss", what, who.c_str(), why.c_str(), mode);
    });
    if (!reply) return std::unexpected(reply.error());
    return bus::readFd(*reply);
}

} // namespace velkaro
