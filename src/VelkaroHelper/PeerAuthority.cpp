/*
 * Asks polkit over D-Bus whether a peer process may hold the lid switch, and turns the outcome
 * into a `PeerVerdict`. A check obtains the connection, reopening it if it closed, sends the
 * question and files the pending call's slot under an id. The loop later dispatches the reply,
 * which is translated and passed to the caller, and a further task erases the slot. When no call
 * can be sent, the refusal travels through the queue instead. Callbacks and queued tasks share
 * `alive_` with the object and test it first, because queued ones can outlast it.
 */
#include "VelkaroHelper/PeerAuthority.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>

namespace velkaro {
namespace {

const bus::Target authority{"org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                            "org.freedesktop.PolicyKit1.Authority"};

// One entry of the subject's a{sv}.
template <class T> int appendEntry(sd_bus_message* m, const char* key, const char* type, T value) {
    // `type` serves as both the variant's signature and the basic type code, so it must be a
    // single fixed-size type whose width matches `T`, such as "t" with 64 bits. The first negative
    // result skips the remaining steps and is returned.
    int result = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
    if (result >= 0) result = sd_bus_message_append(m, "s", key);
    if (result >= 0) result = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, type);
    if (result >= 0) result = sd_bus_message_append_basic(m, type[0], &value);
    if (result >= 0) result = sd_bus_message_close_container(m);
    if (result >= 0) result = sd_bus_message_close_container(m);
    return result;
}

// CheckAuthorization's arguments: the subject (sa{sv}), the action, no details, no user
// interaction (flags 0), no cancellation id.
int appendCheck(sd_bus_message* m, const PeerProcess& peer) {
    int result = sd_bus_message_open_container(m, SD_BUS_TYPE_STRUCT, "sa{sv}");
    if (result >= 0) result = sd_bus_message_append(m, "s", "unix-process");
    if (result >= 0) result = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    // The start time goes along with the pid because a pid alone may be reused by another process.
    if (result >= 0) result = appendEntry(m, "pid", "u", static_cast<std::uint32_t>(peer.pid));
    if (result >= 0) result = appendEntry(m, "start-time", "t", peer.startTime);
    if (result >= 0) result = appendEntry(m, "uid", "i", static_cast<std::int32_t>(peer.uid));
    if (result >= 0) result = sd_bus_message_close_container(m);
    if (result >= 0) result = sd_bus_message_close_container(m);
    if (result >= 0) result = sd_bus_message_append(m, "s", PolkitAuthority::action);
    // The empty details still need their array opened and closed, or the message would not match
    // the method's signature.
    if (result >= 0) result = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{ss}");
    if (result >= 0) result = sd_bus_message_close_container(m);
    if (result >= 0) result = sd_bus_message_append(m, "us", std::uint32_t{0}, "");
    return result;
}

using SleepFlagProtocol::NotNowCause;

// What a failed call says of polkit: not there, or silent; nothing for its own errors.
std::optional<NotNowCause> causeOf(const bus::Error& error) {
    if (error.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        error.name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        error.name.starts_with("org.freedesktop.DBus.Error.Spawn."))
        return NotNowCause::noPolkit;
    // A time-out may carry only an errno and no D-Bus name, hence the second test.
    if (error.name == "org.freedesktop.DBus.Error.NoReply" || error.name == "org.freedesktop.DBus.Error.Timeout" ||
        (error.name.empty() && error.errorNumber == ETIMEDOUT))
        return NotNowCause::noAnswer;
    return std::nullopt;
}

PeerVerdict verdictOf(const bus::Reply& reply, uid_t uid) {
    const std::string who = "uid " + std::to_string(uid);
    if (!reply)
        return {false, "polkit gave no answer about " + who + ": " + bus::describe(reply.error()), false,
                causeOf(reply.error())};
    // sd-bus reads a D-Bus boolean into an `int`, not a `bool`.
    int authorized = 0;
    int challenge = 0;
    if (sd_bus_message_enter_container(reply->get(), SD_BUS_TYPE_STRUCT, "bba{ss}") <= 0 ||
        sd_bus_message_read(reply->get(), "bb", &authorized, &challenge) <= 0)
        return {false, "polkit's answer about " + who + " is unreadable", false, NotNowCause::unreadableAnswer};
    // `challenge` is read but does not alter the result: authorized 0 with challenge 1 ends in the
    // denial below.
    if (authorized) return {true, {}};
    return {false, who + " may not hold the lid switch", /*denied=*/true};
}

} // namespace

PolkitAuthority::PolkitAuthority(TaskQueue& queue, ReadableWatching& watcher, std::string busAddress)
    : queue_(queue), watcher_(watcher), busAddress_(std::move(busAddress)) {}

PolkitAuthority::~PolkitAuthority() {
    *alive_ = false;
    // Slots go before the attachment and the connection they belong to; `connection` keeps the
    // same order when it replaces a closed bus.
    calls_.clear();
    attachment_.reset();
}

bus::Connection* PolkitAuthority::connection() {
    if (bus_ && bus_->isOpen()) return &*bus_;
    calls_.clear();
    attachment_.reset();
    bus_.reset();
    auto opened = bus::Connection::open(bus::Connection::Kind::system, busAddress_);
    if (!opened) return nullptr;
    bus_.emplace(std::move(*opened));
    attachment_ = bus_->attach(queue_, watcher_);
    // Without an attachment the loop would not dispatch replies, so the connection is dropped and
    // the next check starts afresh.
    if (!attachment_) {
        bus_.reset();
        return nullptr;
    }
    return &*bus_;
}

void PolkitAuthority::answer(std::function<void(PeerVerdict)> done, PeerVerdict verdict) {
    queue_.post([alive = alive_, done = std::move(done), verdict = std::move(verdict)]() mutable {
        if (*alive) done(std::move(verdict));
    });
}

void PolkitAuthority::check(const PeerProcess& peer, std::function<void(PeerVerdict)> done) {
    auto* bus = connection();
    if (!bus)
        return answer(std::move(done), {false, "polkit cannot be asked: no system bus", false, NotNowCause::noPolkit});
    // The id is drawn before the call because the callback needs a key for its slot before that
    // slot exists.
    const std::uint64_t id = nextCall_++;
    // `done` is copied into the callback, as the failure path below still needs it; `uid` is
    // copied because the reply arrives after `check` has returned.
    auto slot = bus->callAsync(
        authority, "CheckAuthorization", answerSeconds,
        [this, id, uid = peer.uid, done, alive = alive_](bus::Reply reply) {
            if (!*alive) return;
            done(verdictOf(reply, uid));
            queue_.post([this, id, alive] { // not inside the slot's own callback
                if (*alive) calls_.erase(id);
            });
        },
        [&peer](sd_bus_message* m) { return appendCheck(m, peer); });
    if (!slot)
        return answer(std::move(done), {false, "polkit cannot be asked: " + bus::describe(slot.error())});
    // Keeping the slot keeps the call pending until its reply.
    calls_.emplace(id, std::move(*slot));
}

} // namespace velkaro
