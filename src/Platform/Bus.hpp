#pragma once

#include "Platform/UniqueFd.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkaro {
class ReadableWatching;
class TaskQueue;
} // namespace velkaro

// sd-bus glue: owning handles for a bus connection, a message and a slot, method calls
// that always carry a time-out (blocking, or answered later on a loop the connection is
// attached to), and signal matches. sd-bus objects are not thread-safe: a connection is
// used only on the thread that opened it (`systemBusOfThisThread`).
struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace velkaro::bus {

struct Error {
    std::string name; // the D-Bus error name; empty for a local failure (no bus, time-out)
    std::string message;
    int errorNumber = 0; // the errno equivalent (ENOENT when there is no bus, ETIMEDOUT, ...)
    bool operator==(const Error&) const = default;
};

// What a method call is addressed to.
struct Target {
    std::string destination; // "org.freedesktop.login1"
    std::string path;        // "/org/freedesktop/login1"
    std::string interface;   // "org.freedesktop.login1.Manager"
};

class Message {
  public:
    Message() = default;
    explicit Message(sd_bus_message* adopted) : message_(adopted) {}
    ~Message();
    Message(Message&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}
    Message& operator=(Message&& other) noexcept;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    [[nodiscard]] sd_bus_message* get() const { return message_; }
    explicit operator bool() const { return message_ != nullptr; }

  private:
    sd_bus_message* message_ = nullptr;
};

class Slot {
  public:
    Slot() = default;
    explicit Slot(sd_bus_slot* adopted) : slot_(adopted) {}
    ~Slot();
    Slot(Slot&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    [[nodiscard]] sd_bus_slot* get() const { return slot_; }
    explicit operator bool() const { return slot_ != nullptr; }

  private:
    sd_bus_slot* slot_ = nullptr;
};

// Which signals a match receives; an empty field matches anything.
struct SignalMatch {
    std::string sender;    // a well-known or unique bus name
    std::string path;
    std::string interface;
    std::string member;
};

// A reply, or why there is none (an error reply, the time-out, the connection's end).
using Reply = std::expected<Message, Error>;

// A method that a connection serves on one of its objects. It returns nothing: the call
// is answered with an empty reply once `onCall` returns.
struct ExportedMethod {
    std::string name;      // "ShowPreferences"
    std::string arguments; // the signature of its arguments, "" for none; other calls are refused
    std::function<void(sd_bus_message*)> onCall; // the call, read from its first argument on
};

// What asking for a well-known name gave.
enum class NameClaim { owned, ownedByAnother };

class Connection {
  public:
    enum class Kind { system, user };

    // Connects to the system or the user's session bus: at `address` when one is given
    // ("unix:path=/run/dbus/system_bus_socket"), else the default one, which honours
    // DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS.
    [[nodiscard]] static std::expected<Connection, Error> open(Kind kind, const std::string& address = {});

    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept
        : bus_(std::exchange(other.bus_, nullptr)), attachment_(std::move(other.attachment_)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] sd_bus* get() const { return bus_; }
    // False once the peer closed the connection.
    [[nodiscard]] bool isOpen() const;

    // Calls `member` on `target` with the arguments `append` adds (nothing when empty) and
    // waits at most `timeoutSeconds` for the reply. A reply with an error, no bus and a
    // time-out are all errors.
    [[nodiscard]] std::expected<Message, Error>
    call(const Target& target, std::string_view member, double timeoutSeconds,
         const std::function<int(sd_bus_message*)>& append = {}) const;

    // Handles, without waiting, every message this connection has received: callbacks
    // run, and a reply that nobody waits for any more (it came after its call timed out)
    // is dropped, closing any fd it carried. A blocking `call` reads such replies ahead
    // and keeps them queued; a connection that is not attached to a loop must be drained
    // this way, or what they carry (a logind lock, say) stays held.
    void processPending() const;

    // One property through org.freedesktop.DBus.Properties.Get; a value of another type
    // is an error.
    [[nodiscard]] std::expected<bool, Error> boolProperty(const Target& target, std::string_view name,
                                                          double timeoutSeconds) const;
    [[nodiscard]] std::expected<std::string, Error>
    stringProperty(const Target& target, std::string_view name, double timeoutSeconds) const;
    [[nodiscard]] std::expected<std::uint64_t, Error>
    uint64Property(const Target& target, std::string_view name, double timeoutSeconds) const;

    // One boolean property through org.freedesktop.DBus.Properties.Get, without waiting:
    // `onValue` runs once, as `callAsync`'s `onReply` does, with the value, or none where the
    // call failed, timed out or the value is of another type. Dropping the slot cancels it.
    [[nodiscard]] std::expected<Slot, Error> boolPropertyAsync(const Target& target, std::string_view name,
                                                               double timeoutSeconds,
                                                               std::function<void(std::optional<bool>)> onValue) const;

    // What keeps a connection dispatched on a loop; see `attach`.
    class Attachment;

    // Dispatches the connection on the thread of `queue` for as long as the returned
    // handle (or a copy) is held: incoming messages are read when its fd is readable
    // (`watcher`), and a timer of `queue` follows the connection's next time-out. Reply
    // and signal callbacks then run on that thread, which must be the thread that uses
    // the connection. While attached, attaching again returns the same attachment. Let
    // go of the handle before `queue` and `watcher` go; the connection may go first.
    // Null for a connection without a socket.
    [[nodiscard]] std::shared_ptr<Attachment> attach(TaskQueue& queue, ReadableWatching& watcher);

    // Sends the call and returns at once; `onReply` runs once, on the attached thread,
    // with the reply or the error (no reply within `timeoutSeconds` is an error).
    // Dropping the slot before then cancels the call and `onReply` never runs. Needs an
    // attached connection: an unattached one would never deliver the reply.
    [[nodiscard]] std::expected<Slot, Error>
    callAsync(const Target& target, std::string_view member, double timeoutSeconds,
              std::function<void(Reply)> onReply,
              const std::function<int(sd_bus_message*)>& append = {}) const;

    // Calls `onSignal` for each matching signal, on the attached thread, as long as the
    // slot lives. The message is read from its first argument on.
    [[nodiscard]] std::expected<Slot, Error> matchSignal(const SignalMatch& match,
                                                         std::function<void(sd_bus_message*)> onSignal) const;

    // Calls `onChanged` for each PropertiesChanged signal of `target`'s interface at its
    // path, from `target.destination`. The message is read past its first argument (the
    // interface name): next come the changed values, a{sv}, then the invalidated names.
    [[nodiscard]] std::expected<Slot, Error>
    matchPropertiesChanged(const Target& target, std::function<void(sd_bus_message*)> onChanged) const;

    // Serves `methods` under `interface` on the object at `path` (introspectable), on the
    // attached thread, as long as the slot lives. Calls that arrive before the connection
    // is attached wait in its socket until then.
    [[nodiscard]] std::expected<Slot, Error> exportMethods(const std::string& path, const std::string& interface,
                                                           std::vector<ExportedMethod> methods) const;

    // Asks the bus for the well-known `name` without queueing and without taking it from
    // its owner, waiting at most `timeoutSeconds`: the name is this connection's until it
    // closes, or another connection has it. The answer is atomic: of several connections
    // asking at once, exactly one gets it.
    [[nodiscard]] std::expected<NameClaim, Error> claimName(const std::string& name, double timeoutSeconds) const;

  private:
    explicit Connection(sd_bus* adopted) : bus_(adopted) {}
    [[nodiscard]] std::expected<Message, Error> property(const Target& target, std::string_view name,
                                                         const char* signature, double timeoutSeconds) const;

    // A method call ready to send, on a connection that is set up (waiting at most
    // `timeoutSeconds` for that).
    [[nodiscard]] std::expected<Message, Error> methodCall(const Target& target, std::string_view member,
                                                           double timeoutSeconds,
                                                           const std::function<int(sd_bus_message*)>& append) const;
    [[nodiscard]] std::expected<Slot, Error> addMatch(const std::string& rule,
                                                      std::function<void(sd_bus_message*)> onSignal) const;
    // Writes out what is queued and lets the attached loop see what was read ahead.
    void afterUse() const;

    sd_bus* bus_ = nullptr;
    std::weak_ptr<Attachment> attachment_;
};

// Takes the fd argument ('h') that `reply` is positioned at: a duplicate, close-on-exec,
// owned by the caller and valid after the message is gone.
[[nodiscard]] std::expected<UniqueFd, Error> readFd(const Message& reply);

// The calling thread's own connection to the system bus at `address` (empty: the default
// system bus), opened on first use, kept for the life of the thread and opened again
// after the peer closed it. Null when no bus can be reached: callers treat that as
// "unknown", not as an error to report.
[[nodiscard]] Connection* systemBusOfThisThread(const std::string& address = {});

// The same for the user's session bus (empty `address`: DBUS_SESSION_BUS_ADDRESS). A
// connection opened again after the peer closed it is a new one: attach it and add its
// matches again.
[[nodiscard]] Connection* sessionBusOfThisThread(const std::string& address = {});

// The text of a bus error for the log: its name (or "local"), a colon, a blank and its
// message.
[[nodiscard]] std::string describe(const Error& error);

} // namespace velkaro::bus
