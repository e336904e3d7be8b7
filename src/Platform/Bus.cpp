/*
 * Wraps sd-bus connections, messages and slots in owning objects and returns failures as values.
 * Blocking and asynchronous method calls build their request the same way, after driving a
 * connection that is still being set up to readiness. Replies, signals and incoming calls reach
 * their handlers while sd_bus_process runs, either from an attached event loop or from an explicit
 * drain. Sending or waiting on a connection can leave queued messages or a new time-out that its
 * descriptor does not show, so the attachment is re-armed afterwards. Handler state belongs to the
 * slot, and dropping the slot ends the delivery.
 */
#include "Platform/Bus.hpp"

#include "Platform/Clocks.hpp"
#include "Platform/Queue.hpp"

#include <fcntl.h>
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

// An empty name marks a failure found on this side rather than one named by a D-Bus error;
// `describe` prints it as "local".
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

// Seconds become whole microseconds, 2.5 to 2500000. Zero, negative, infinite and NaN input all
// give 1, so an infinite time-out means almost no wait, not an endless one.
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
    // 2^50 microseconds are about 1.1e18 nanoseconds, which leaves room for the current time in a
    // signed 64-bit nanosecond count (about 9.2e18).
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

// Letting go of the slot is how a caller cancels: a pending reply, a match or an exported
// interface ends here, and the destroy callback frees the handler box.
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

// The fd watch and the time-out timer of an attached connection. Used on the attached
// thread only; the loop's callbacks hold it weakly.
class Connection::Attachment : public std::enable_shared_from_this<Attachment> {
  public:
    sd_bus* bus = nullptr; // null once the connection is gone
    TaskQueue* queue = nullptr;
    SourceHandle watch;
    TimerHandle timer;

    ~Attachment() { stop(); }

    void stop() {
        watch.cancel();
        timer.cancel();
        // Ends a `dispatch` loop under way when a callback destroys the connection; `rearm` then
        // sees null too and sets no new timer.
        bus = nullptr;
    }

    // Handles everything that has arrived, writes out what is queued, then follows the
    // next time-out (0 while messages wait that a blocking call read ahead).
    void dispatch() {
        auto self = shared_from_this(); // a callback may let go of the last handle
        // One sd_bus_process call handles at most one message, so it repeats until nothing is
        // left. The bus is tested anew each time because the callback just run may have stopped
        // this attachment.
        while (bus && sd_bus_process(bus, nullptr) > 0) {
        }
        rearm();
    }

    // Brings the loop back in step with the connection. The watch reports only input, so queued
    // output is flushed here, and the old timer goes even when no new time-out replaces it.
    void rearm() {
        if (!bus) return;
        if (sd_bus_is_ready(bus) > 0) (void)sd_bus_flush(bus);
        timer.cancel();
        std::uint64_t due = 0;
        if (sd_bus_get_timeout(bus, &due) < 0 || due == UINT64_MAX) return;
        // sd-bus gives an absolute time on the monotonic clock in microseconds: 12500000 at an
        // awake reading of 12.0 s gives a delay of 0.5 s. A time already past, and 0, become a
        // delay of 0.
        const double delay = static_cast<double>(due) / 1e6 - SystemClocks::shared().awakeNow();
        timer = queue->postAfter(std::max(delay, 0.0), [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->dispatch();
        });
    }
};

namespace {

struct HandlerBox {
    std::function<void(sd_bus_message*)> onMessage;
};

void deleteHandler(void* userdata) {
    delete static_cast<HandlerBox*>(userdata);
}

int deliverMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
    static_cast<HandlerBox*>(userdata)->onMessage(message);
    return 0;
}

// Hands the box to the slot, which deletes it when it goes.
Slot adoptSlot(sd_bus_slot* slot, std::unique_ptr<HandlerBox> box) {
    // Reached only after sd-bus accepted the registration. On an earlier failure the unique_ptr
    // still owns the box and frees it; from here on the slot does.
    sd_bus_slot_set_destroy_callback(slot, deleteHandler);
    (void)box.release();
    return Slot(slot);
}

// Empty fields are left out and so match anything: path "/a" and member "Changed" alone give
// type='signal',path='/a',member='Changed'. `extra` is appended as it is and must bring its own
// leading comma.
std::string matchRule(const SignalMatch& match, std::string_view extra = {}) {
    std::string rule = "type='signal'";
    auto add = [&](const char* key, const std::string& value) {
        if (!value.empty()) rule += std::string(",") + key + "='" + value + "'";
    };
    add("sender", match.sender);
    add("path", match.path);
    add("interface", match.interface);
    add("member", match.member);
    rule += extra;
    return rule;
}

} // namespace

Connection::~Connection() {
    // The attachment stops first, so the loop no longer watches the descriptor when the connection
    // closes it.
    if (auto attachment = attachment_.lock()) attachment->stop();
    closeConnection(bus_);
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (auto attachment = attachment_.lock()) attachment->stop();
        closeConnection(bus_);
        bus_ = std::exchange(other.bus_, nullptr);
        // The attachment moves along unchanged: it points to the sd_bus object, whose address
        // stays the same, not to this wrapper.
        attachment_ = std::move(other.attachment_);
    }
    return *this;
}

// The connection keeps only a weak reference, so watching lasts as long as the caller holds the
// returned handle. While one is alive, a second call returns it and ignores the queue and watcher
// given. Null when there is no bus or it has no descriptor.
std::shared_ptr<Connection::Attachment> Connection::attach(TaskQueue& queue, ReadableWatching& watcher) {
    if (auto existing = attachment_.lock()) return existing;
    const int fd = bus_ ? sd_bus_get_fd(bus_) : -1;
    if (fd < 0) return nullptr;
    auto attachment = std::make_shared<Attachment>();
    attachment->bus = bus_;
    attachment->queue = &queue;
    attachment->watch = watcher.watchReadable(fd, [weak = std::weak_ptr<Attachment>(attachment)] {
        if (auto self = weak.lock()) self->dispatch();
    });
    attachment_ = attachment;
    // Messages read ahead and time-outs set before attaching would not make the descriptor
    // readable, so they are picked up now.
    attachment->rearm();
    return attachment;
}

void Connection::afterUse() const {
    if (auto attachment = attachment_.lock()) attachment->rearm();
}

// Building the request may block for the time-out while the connection is still being set up;
// `onReply` runs later, from `dispatch` or `processPending`. The caller must keep the slot until
// then, since dropping it cancels the reply. When an error is returned here, `onReply` is never
// called.
std::expected<Slot, Error> Connection::callAsync(const Target& target, std::string_view member,
                                                 double timeoutSeconds, std::function<void(Reply)> onReply,
                                                 const std::function<int(sd_bus_message*)>& append) const {
    auto request = methodCall(target, member, timeoutSeconds, append);
    if (!request) return std::unexpected(request.error());
    auto box = std::make_unique<HandlerBox>();
    box->onMessage = [onReply = std::move(onReply)](sd_bus_message* reply) {
        // A time-out arrives here as well, as an error message that sd-bus makes itself. The errno
        // is negated because `errorFrom` expects the negative form of a result.
        if (const sd_bus_error* error = sd_bus_message_get_error(reply))
            return onReply(std::unexpected(errorFrom(*error, -sd_bus_message_get_errno(reply))));
        // sd-bus only lends the message to the callback, while `Message` releases a reference when
        // destroyed, so it needs one of its own.
        onReply(Message(sd_bus_message_ref(reply)));
    };
    sd_bus_slot* slot = nullptr;
    const int result =
        sd_bus_call_async(bus_, &slot, request->get(), deliverMessage, box.get(), microseconds(timeoutSeconds));
    if (result < 0) return std::unexpected(localError(-result, "cannot send a method call"));
    Slot owned = adoptSlot(slot, std::move(box));
    afterUse();
    return owned;
}

std::expected<Slot, Error> Connection::addMatch(const std::string& rule,
                                                std::function<void(sd_bus_message*)> onSignal) const {
    if (!bus_) return std::unexpected(localError(ENOTCONN, "no bus"));
    auto box = std::make_unique<HandlerBox>();
    box->onMessage = std::move(onSignal);
    sd_bus_slot* slot = nullptr;
    const int result = sd_bus_add_match(bus_, &slot, rule.c_str(), deliverMessage, box.get());
    if (result < 0) return std::unexpected(localError(-result, "cannot add a signal match"));
    Slot owned = adoptSlot(slot, std::move(box));
    // Adding a match waits for the bus to confirm it, and messages that arrived meanwhile now sit
    // in sd-bus's queue.
    afterUse();
    return owned;
}

std::expected<Slot, Error> Connection::matchSignal(const SignalMatch& match,
                                                   std::function<void(sd_bus_message*)> onSignal) const {
    return addMatch(matchRule(match), std::move(onSignal));
}

std::expected<Slot, Error> Connection::matchPropertiesChanged(const Target& target,
                                                              std::function<void(sd_bus_message*)> onChanged) const {
    const SignalMatch match{.sender = target.destination,
                            .path = target.path,
                            .interface = "org.freedesktop.DBus.Properties",
                            .member = "PropertiesChanged"};
    return addMatch(matchRule(match, ",arg0='" + target.interface + "'"),
                    [interface = target.interface, onChanged = std::move(onChanged)](sd_bus_message* message) {
                        const char* changed = nullptr;
                        // Reading the interface name also moves the read position, so `onChanged`
                        // starts at the dictionary of changed values and must not read the name
                        // again.
                        if (sd_bus_message_read(message, "s", &changed) <= 0 || !changed || interface != changed)
                            return;
                        onChanged(message);
                    });
}

namespace {

// The table and the handlers of an exported interface; the vtable points into `methods`.
struct ExportBox {
    std::vector<ExportedMethod> methods;
    std::vector<sd_bus_vtable> vtable;
};

// Serves all methods of an exported interface and picks the handler by name. The caller gets its
// empty reply only after the handler returns, so a slow handler keeps it waiting.
int deliverCall(sd_bus_message* call, void* userdata, sd_bus_error*) {
    const auto* box = static_cast<ExportBox*>(userdata);
    const char* member = sd_bus_message_get_member(call);
    for (const auto& method : box->methods)
        if (member && method.name == member && method.onCall) method.onCall(call);
    return sd_bus_reply_method_return(call, nullptr);
}

void deleteExport(void* userdata) {
    delete static_cast<ExportBox*>(userdata);
}

// sd-bus reads the whole of each entry, so the unused parts of its union must be zero.
sd_bus_vtable zeroedEntry(std::uint8_t type) {
    sd_bus_vtable entry;
    std::memset(&entry, 0, sizeof entry);
    entry.type = type;
    return entry;
}

} // namespace

std::expected<Slot, Error> Connection::exportMethods(const std::string& path, const std::string& interface,
                                                     std::vector<ExportedMethod> methods) const {
    if (!bus_) return std::unexpected(localError(ENOTCONN, "no bus"));
    auto box = std::make_unique<ExportBox>();
    box->methods = std::move(methods);
    sd_bus_vtable start = zeroedEntry(_SD_BUS_VTABLE_START);
    start.x.start.element_size = sizeof(sd_bus_vtable);
    start.x.start.features = _SD_BUS_VTABLE_PARAM_NAMES;
    start.x.start.vtable_format_reference = &sd_bus_object_vtable_format;
    box->vtable.push_back(start);
    // The entries point into the strings of `box->methods`, and sd-bus keeps using the table
    // itself rather than a copy, so neither vector may change once the interface is registered.
    for (const auto& method : box->methods) {
        sd_bus_vtable entry = zeroedEntry(_SD_BUS_VTABLE_METHOD);
        entry.x.method.member = method.name.c_str();
        entry.x.method.signature = method.arguments.c_str();
        entry.x.method.result = "";
        entry.x.method.handler = deliverCall;
        entry.x.method.names = "";
        box->vtable.push_back(entry);
    }
    box->vtable.push_back(zeroedEntry(_SD_BUS_VTABLE_END));
    sd_bus_slot* slot = nullptr;
    const int result =
        sd_bus_add_object_vtable(bus_, &slot, path.c_str(), interface.c_str(), box->vtable.data(), box.get());
    if (result < 0) return std::unexpected(localError(-result, "cannot export " + interface + " at " + path));
    sd_bus_slot_set_destroy_callback(slot, deleteExport);
    (void)box.release();
    afterUse();
    return Slot(slot);
}

std::expected<NameClaim, Error> Connection::claimName(const std::string& name, double timeoutSeconds) const {
    constexpr std::uint32_t doNotQueue = 4;
    constexpr std::uint32_t primaryOwner = 1;
    constexpr std::uint32_t alreadyOwner = 4;
    auto reply = call(Target{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
                      "RequestName", timeoutSeconds,
                      [&](sd_bus_message* m) { return sd_bus_message_append(m, "su", name.c_str(), doNotQueue); });
    if (!reply) return std::unexpected(reply.error());
    std::uint32_t answer = 0;
    const int result = sd_bus_message_read(reply->get(), "u", &answer);
    if (result <= 0) return std::unexpected(localError(result < 0 ? -result : EBADMSG, "cannot read RequestName"));
    // Without queueing, a name held by another connection is refused at once (answer 3) and
    // becomes ownedByAnother. A repeated claim by this connection gives 4 and still counts as
    // owned.
    return answer == primaryOwner || answer == alreadyOwner ? NameClaim::owned : NameClaim::ownedByAnother;
}

std::expected<UniqueFd, Error> readFd(const Message& reply) {
    if (!reply) return std::unexpected(localError(EINVAL, "no reply"));
    int fd = -1;
    const int result = sd_bus_message_read(reply.get(), "h", &fd);
    if (result <= 0 || fd < 0)
        return std::unexpected(localError(result < 0 ? -result : EBADMSG, "the reply holds no fd"));
    // The descriptor read belongs to the message and is closed with it, so the caller gets a
    // duplicate. It is close-on-exec and numbered 3 or higher, clear of the standard streams.
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!copy.valid()) return std::unexpected(localError(errno, "cannot duplicate the reply's fd"));
    return copy;
}

// Success means only that the connection has been started; `methodCall` waits for authentication
// and the greeting to finish. `kind` picks the default bus and has no effect when an address is
// given.
std::expected<Connection, Error> Connection::open(Kind kind, const std::string& address) {
    sd_bus* bus = nullptr;
    int result = 0;
    if (address.empty()) {
        result = kind == Kind::system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
    } else {
        result = sd_bus_new(&bus);
        if (result >= 0) result = sd_bus_set_address(bus, address.c_str());
        // Makes sd-bus send the greeting that gets this connection its unique name, which a
        // message bus requires before other calls.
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

// True also while the set-up is still under way, so it does not promise that a call can go out at
// once.
bool Connection::isOpen() const {
    return bus_ && sd_bus_is_open(bus_) > 0;
}

std::expected<Message, Error> Connection::methodCall(const Target& target, std::string_view member,
                                                     double timeoutSeconds,
                                                     const std::function<int(sd_bus_message*)>& append) const {
    if (!bus_) return std::unexpected(localError(ENOTCONN, "no bus"));
    // The set-up gets the whole time-out, and the call that follows gets it again: with 2 s, a
    // first `call` may block for up to about 4 s.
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
    return request;
}

std::expected<Message, Error> Connection::call(const Target& target, std::string_view member,
                                               double timeoutSeconds,
                                               const std::function<int(sd_bus_message*)>& append) const {
    auto request = methodCall(target, member, timeoutSeconds, append);
    if (!request) return std::unexpected(request.error());
    ScopedError error;
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call(bus_, request->get(), microseconds(timeoutSeconds), &error.error, &reply);
    Message answer(reply);
    afterUse(); // signals read while waiting are queued: the attached loop must see them
    if (result < 0) return std::unexpected(errorFrom(error.error, result));
    return answer;
}

// Runs the handlers of everything that has arrived on the calling thread and returns without
// waiting for more.
void Connection::processPending() const {
    if (!bus_) return;
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
}

std::expected<Message, Error> Connection::property(const Target& target, std::string_view name,
                                                   const char* signature, double timeoutSeconds) const {
    const std::string nameText(name);
    auto reply = call(Target{target.destination, target.path, "org.freedesktop.DBus.Properties"}, "Get",
                      timeoutSeconds, [&](sd_bus_message* m) {
                          return sd_bus_message_append(m, "ss", target.interface.c_str(), nameText.c_str());
                      });
    if (!reply) return reply;
    // Entering the variant here leaves the returned message positioned at the bare value, ready
    // for the typed readers. A property of another type than `signature` fails.
    const int result = sd_bus_message_enter_container(reply->get(), SD_BUS_TYPE_VARIANT, signature);
    if (result <= 0)
        return std::unexpected(
            localError(result < 0 ? -result : EBADMSG, "property " + nameText + " has another type"));
    return reply;
}

// An error reply, a time-out and a value of another type all reach `onValue` as nullopt. A request
// that could not be sent is reported through the return value instead, without a call of
// `onValue`.
std::expected<Slot, Error> Connection::boolPropertyAsync(const Target& target, std::string_view name,
                                                         double timeoutSeconds,
                                                         std::function<void(std::optional<bool>)> onValue) const {
    return callAsync(
        Target{target.destination, target.path, "org.freedesktop.DBus.Properties"}, "Get", timeoutSeconds,
        [onValue = std::move(onValue)](Reply reply) {
            // sd-bus stores a boolean as an int, so a bool here would be too small for what it
            // writes.
            int value = 0;
            const bool read = reply && sd_bus_message_enter_container(reply->get(), SD_BUS_TYPE_VARIANT, "b") > 0 &&
                              sd_bus_message_read(reply->get(), "b", &value) > 0;
            onValue(read ? std::optional<bool>(value != 0) : std::nullopt);
        },
        [interface = target.interface, property = std::string(name)](sd_bus_message* message) {
            return sd_bus_message_append(message, "ss", interface.c_str(), property.c_str());
        });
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
    // The text lies inside the reply, which is released on return, so it is copied out first.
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

namespace {

// Each thread has its own connections, since sd-bus does not let threads use one at the same time.
// The pointer stays valid until the thread ends or a later call with the same key finds the
// connection closed; opening other buses leaves it intact, because map nodes do not move.
Connection* busOfThisThread(Connection::Kind kind, const std::string& address) {
    thread_local std::map<std::pair<Connection::Kind, std::string>, Connection> connections;
    const auto key = std::pair{kind, address};
    auto found = connections.find(key);
    if (found != connections.end() && found->second.isOpen()) return &found->second;
    // Destroying the closed connection also stops its attachment, so a loop must attach to the new
    // one.
    if (found != connections.end()) connections.erase(found);
    auto opened = Connection::open(kind, address);
    // A failure is not remembered: the next call tries to open the bus again.
    if (!opened) return nullptr;
    return &connections.emplace(key, std::move(*opened)).first->second;
}

} // namespace

Connection* systemBusOfThisThread(const std::string& address) {
    return busOfThisThread(Connection::Kind::system, address);
}

Connection* sessionBusOfThisThread(const std::string& address) {
    return busOfThisThread(Connection::Kind::user, address);
}

std::string describe(const Error& error) {
    // A local ENOTCONN failure with the text "no bus" reads "local: no bus: Transport endpoint is
    // not connected".
    return (error.name.empty() ? std::string("local") : error.name) + ": " + error.message;
}

} // namespace velkaro::bus
