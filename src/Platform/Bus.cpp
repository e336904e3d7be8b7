#include "Platform/Bus.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

namespace velkaro::bus {
namespace {

// sd_bus_error, freed with the object.
struct ScopedError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ScopedError() = default;
    ~ScopedError() { sd_bus_error_free(&error); }
    ScopedError(const ScopedError&) = delete;
    ScopedError& operator=(const ScopedError&) = delete;
};

Error localError(int errorNumber, std::string what) {
    return Error{.name = {},
                 .message = std::move(what) + ": " + std::strerror(errorNumber),
                 .errorNumber = errorNumber};
}

Error errorFrom(const sd_bus_error& error, int result) {
    const int number = result < 0 ? -result : EIO;
    if (!sd_bus_error_is_set(&error)) return localError(number, "bus call failed");
    return Error{.name = error.name ? error.name : "",
                 .message = error.message ? error.message : "",
                 .errorNumber = number};
}

std::uint64_t microseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 1; // never 0, which means the bus default
    return static_cast<std::uint64_t>(std::llround(seconds * 1e6));
}

// Drives a connection that is still being set up (authentication, the greeting) until it
// is ready, for at most `timeout` microseconds. sd_bus_call would wait for that with the
// library's own limits, a minute and more against a bus that accepts connections and
// never answers. 0 when ready, else a negative errno (-ETIMEDOUT when the time ran out).
int untilReady(sd_bus* bus, std::uint64_t timeout) {
    using Clock = std::chrono::steady_clock;
    constexpr std::uint64_t longest = std::uint64_t{1} << 50; // decades: keeps the deadline in range
    const auto deadline = Clock::now() + std::chrono::microseconds(std::min(timeout, longest));
    for (;;) {
        int result = sd_bus_is_ready(bus);
        if (result != 0) return result < 0 ? result : 0;
        result = sd_bus_process(bus, nullptr);
        if (result < 0) return result;
        if (result > 0) continue;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) return -ETIMEDOUT;
        result = sd_bus_wait(bus, static_cast<std::uint64_t>(left.count()));
        if (result < 0) return result;
    }
}

// Writes out what is still queued on a ready connection, then closes it. A connection
// still being set up has nothing of ours to write, and flushing it would wait for the
// set-up with the library's own long limits.
void closeConnection(sd_bus* bus) {
    if (sd_bus_is_ready(bus) > 0) (void)sd_bus_flush(bus);
    sd_bus_close_unref(bus);
}

} // namespace

Message::~Message() {
    sd_bus_message_unref(message_);
}

Message& Message::operator=(Message&& other) noexcept {
    if (this != &other) {
        sd_bus_message_unref(message_);
        message_ = std::exchange(other.message_, nullptr);
    }
    return *this;
}

Slot::~Slot() {
    sd_bus_slot_unref(slot_);
}

Slot& Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        sd_bus_slot_unref(slot_);
        slot_ = std::exchange(other.slot_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    closeConnection(bus_);
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        closeConnection(bus_);
        bus_ = std::exchange(other.bus_, nullptr);
    }
    return *this;
}

std::expected<Connection, Error> Connection::open(Kind kind, const std::string& address) {
    sd_bus* bus = nullptr;
    int result = 0;
    if (address.empty()) {
        result = kind == Kind::system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
    } else {
        result = sd_bus_new(&bus);
        if (result >= 0) result = sd_bus_set_address(bus, address.c_str());
        if (result >= 0) result = sd_bus_set_bus_client(bus, 1);
        if (result >= 0) result = sd_bus_set_trusted(bus, 0);
        if (result >= 0) result = sd_bus_start(bus);
    }
    if (result < 0) {
        closeConnection(bus);
        return std::unexpected(localError(-result, "cannot connect to the bus"));
    }
    return Connection(bus);
}

bool Connection::isOpen() const {
    return bus_ && sd_bus_is_open(bus_) > 0;
}

std::expected<Message, Error> Connection::call(const Target& target, std::string_view member,
                                               double timeoutSeconds,
                                               const std::function<int(sd_bus_message*)>& append) const {
    if (!bus_) return std::unexpected(localError(ENOTCONN, "no bus"));
    if (const int ready = untilReady(bus_, microseconds(timeoutSeconds)); ready < 0)
        return std::unexpected(localError(-ready, "the bus did not answer"));
    sd_bus_message* raw = nullptr;
    const std::string memberText(member);
    int result = sd_bus_message_new_method_call(bus_, &raw, target.destination.c_str(), target.path.c_str(),
                                                target.interface.c_str(), memberText.c_str());
    Message request(raw);
    if (result < 0) return std::unexpected(localError(-result, "cannot make a method call"));
    if (append) {
        result = append(request.get());
        if (result < 0) return std::unexpected(localError(-result, "cannot add the call's arguments"));
    }
    ScopedError error;
    sd_bus_message* reply = nullptr;
    result = sd_bus_call(bus_, request.get(), microseconds(timeoutSeconds), &error.error, &reply);
    Message answer(reply);
    if (result < 0) return std::unexpected(errorFrom(error.error, result));
    return answer;
}

std::expected<Message, Error> Connection::property(const Target& target, std::string_view name,
                                                   const char* signature, double timeoutSeconds) const {
    const std::string nameText(name);
    auto reply = call(Target{target.destination, target.path, "org.freedesktop.DBus.Properties"}, "Get",
                      timeoutSeconds, [&](sd_bus_message* m) {
                          return sd_bus_message_append(m, "ss", target.interface.c_str(), nameText.c_str());
                      });
    if (!reply) return reply;
    const int result = sd_bus_message_enter_container(reply->get(), SD_BUS_TYPE_VARIANT, signature);
    if (result <= 0)
        return std::unexpected(
            localError(result < 0 ? -result : EBADMSG, "property " + nameText + " has another type"));
    return reply;
}

std::expected<bool, Error> Connection::boolProperty(const Target& target, std::string_view name,
                                                    double timeoutSeconds) const {
    auto reply = property(target, name, "b", timeoutSeconds);
    if (!reply) return std::unexpected(reply.error());
    int value = 0;
    const int result = sd_bus_message_read(reply->get(), "b", &value);
    if (result < 0) return std::unexpected(localError(-result, "cannot read a property"));
    return value != 0;
}

std::expected<std::string, Error> Connection::stringProperty(const Target& target, std::string_view name,
                                                             double timeoutSeconds) const {
    auto reply = property(target, name, "s", timeoutSeconds);
    if (!reply) return std::unexpected(reply.error());
    const char* value = nullptr;
    const int result = sd_bus_message_read(reply->get(), "s", &value);
    if (result < 0 || !value)
        return std::unexpected(localError(result < 0 ? -result : EBADMSG, "cannot read a property"));
    return std::string(value);
}

std::expected<std::uint64_t, Error> Connection::uint64Property(const Target& target, std::string_view name,
                                                               double timeoutSeconds) const {
    auto reply = property(target, name, "t", timeoutSeconds);
    if (!reply) return std::unexpected(reply.error());
    std::uint64_t value = 0;
    const int result = sd_bus_message_read(reply->get(), "t", &value);
    if (result < 0) return std::unexpected(localError(-result, "cannot read a property"));
    return value;
}

const Connection* systemBusOfThisThread(const std::string& address) {
    thread_local std::map<std::string, Connection> connections;
    auto found = connections.find(address);
    if (found != connections.end() && found->second.isOpen()) return &found->second;
    if (found != connections.end()) connections.erase(found);
    auto opened = Connection::open(Connection::Kind::system, address);
    if (!opened) return nullptr;
    return &connections.emplace(address, std::move(*opened)).first->second;
}

std::string describe(const Error& error) {
    return (error.name.empty() ? std::string("local") : error.name) + ": " + error.message;
}

} // namespace velkaro::bus
