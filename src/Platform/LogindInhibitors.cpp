/*
 * Takes locks from the login manager over the system bus and decodes its list of locks. One path
 * waits for the answer and the other hands it to a callback; both send the same four strings to
 * the same method and read the lock from the reply as a file descriptor.
 */
#include "Platform/LogindInhibitors.hpp"

#include "Platform/Logind.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>

namespace velkaro {

std::optional<std::vector<Inhibitor>> readInhibitors(sd_bus_message* reply) {
    // Zero is refused as well, since no array was entered then. An empty array is entered and
    // gives an empty list, not a missing one.
    if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)") <= 0) return std::nullopt;
    std::vector<Inhibitor> list;
    for (;;) {
        const char* what = nullptr;
        const char* who = nullptr;
        const char* why = nullptr;
        const char* mode = nullptr;
        std::uint32_t uid = 0;
        std::uint32_t pid = 0;
        // Zero marks the end of the array. The four pointers lead into the message, so `Inhibitor`
        // copies the texts while `reply` still holds them.
        const int result = sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid);
        // One unreadable entry drops the whole list, so a caller never gets part of it.
        if (result < 0) return std::nullopt;
        if (result == 0) break;
        list.push_back(Inhibitor{what, who, why, mode, uid, pid});
    }
    return list;
}

std::expected<UniqueFd, bus::Error> takeLogindLock(const std::string& busAddress, const LockRequest& request,
                                                   double timeoutSeconds) {
    const auto* connection = bus::systemBusOfThisThread(busAddress);
    if (!connection)
        return std::unexpected(bus::Error{.name = {}, .message = "no system bus", .errorNumber = ENOTCONN});
    auto reply = connection->call(logind::manager, "Inhibit", timeoutSeconds, [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "ssss", request.what, request.who.c_str(), request.why.c_str(), request.mode);
    });
    if (!reply) return std::unexpected(reply.error());
    return bus::readFd(*reply);
}

std::expected<bus::Slot, bus::Error> askLogindLock(const bus::Connection& connection, const LockRequest& request,
                                                   double timeoutSeconds,
                                                   std::function<void(std::expected<UniqueFd, bus::Error>)> onAnswer) {
    return connection.callAsync(
        logind::manager, "Inhibit", timeoutSeconds,
        [onAnswer = std::move(onAnswer)](bus::Reply reply) {
            if (!reply) return onAnswer(std::unexpected(reply.error()));
            onAnswer(bus::readFd(*reply));
        },
        [&](sd_bus_message* m) {
            // Holds `request` by reference, so it must run while the caller's request exists;
            // `onAnswer` is moved into its closure because it runs later.
            return sd_bus_message_append(m, "ssss", request.what, request.who.c_str(), request.why.c_str(), request.mode);
        });
}

} // namespace velkaro
