/*
 * Carries calls to the helper over one Unix-domain connection, opened by the first call that needs
 * it and shared by later ones. A call is posted to `queue_`, enters `pending_` under a new id and
 * is sent as one line; `take` matches the reply to it by that id. The connection, the pending
 * calls and the ids are touched only on the queue's thread and need no lock; the lost handler has
 * one. A connection ends in `drop`, which hands back its unfinished calls to be failed; `lost`
 * does that and then calls the lost handler.
 */
#include "Power/SocketSleepFlagHelper.hpp"

#include "Platform/Clocks.hpp"
#include "Platform/Log.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velkaro {

using SleepFlagProtocol::Call;
using SleepFlagProtocol::HelperState;
using SleepFlagProtocol::Reply;
using Kind = HelperCallError::Kind;

// One socket. Its fd is closed when the last reference goes, which is on the queue
// thread after its readable source was removed, or when the client goes.
struct SocketSleepFlagHelper::Connection {
    explicit Connection(int socket) : fd(socket) {}
    ~Connection() { ::close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd;
    SourceHandle source;
    SleepFlagProtocol::LineReader reader;
    bool answered = false; // the helper replied on it: it was started and serves this user
    // Set once, by `drop`, and never cleared: late events, time-outs and second losses see it and
    // do nothing.
    bool dropped = false;
};

SocketSleepFlagHelper::SocketSleepFlagHelper(std::filesystem::path socketPath, HelperPeerRequirement requirement,
                                             HelperCall::Limits limits)
    : socketPath_(std::move(socketPath)), requirement_(requirement), limits_(limits),
      queue_("com.velkaro.app.helper-client") {}

std::unique_ptr<SocketSleepFlagHelper> SocketSleepFlagHelper::production() {
    return std::make_unique<SocketSleepFlagHelper>(SleepFlagHelper::socketPath, HelperPeerRequirement::production());
}

SocketSleepFlagHelper::~SocketSleepFlagHelper() = default;

void SocketSleepFlagHelper::setLostHandler(std::function<void()> handler) {
    std::lock_guard lock(handlerMutex_);
    lostHandler_ = std::move(handler);
}

// The handler is copied under the lock and run outside it, so that it may itself call
// `setLostHandler`; one thread cannot lock a `std::mutex` twice.
void SocketSleepFlagHelper::callLostHandler() {
    std::function<void()> handler;
    {
        std::lock_guard lock(handlerMutex_);
        handler = lostHandler_;
    }
    if (handler) handler();
}

// Uses `drop` rather than `lost`, so the unfinished calls fail but the lost handler is not called
// for an end asked for here. The next call connects anew.
void SocketSleepFlagHelper::reconnect() {
    queue_.post([this] {
        if (!connection_) return;
        for (auto& entry : drop(connection_))
            entry.fail(HelperCallError{Kind::connectionLost, {}});
    });
}

void SocketSleepFlagHelper::setSleepDisabled(bool on, std::function<void(HelperResult<bool>)> done) {
    // The lambda gives nothing for a reply of another shape, which makes `take` end the connection
    // with `invalid`.
    call<bool>(Call::setSleepDisabled, on, [](const Reply& reply) -> std::optional<bool> {
        if (const auto* value = std::get_if<bool>(&reply.value)) return *value;
        return std::nullopt;
    }, std::move(done));
}

void SocketSleepFlagHelper::status(std::function<void(HelperResult<HelperState>)> done) {
    call<HelperState>(Call::status, false, [](const Reply& reply) -> std::optional<HelperState> {
        if (const auto* value = std::get_if<HelperState>(&reply.value)) return *value;
        return std::nullopt;
    }, std::move(done));
}

void SocketSleepFlagHelper::heartbeat(std::function<void(HelperResult<bool>)> done) {
    call<bool>(Call::heartbeat, false, [](const Reply& reply) -> std::optional<bool> {
        if (const auto* value = std::get_if<bool>(&reply.value)) return *value;
        return std::nullopt;
    }, std::move(done));
}

void SocketSleepFlagHelper::retire(std::function<void(HelperResult<void>)> done) {
    // `std::monostate` stands in for void, of which no `std::optional` can be made.
    call<std::monostate>(Call::retire, false, [](const Reply& reply) -> std::optional<std::monostate> {
        if (std::holds_alternative<std::monostate>(reply.value)) return std::monostate{};
        return std::nullopt;
    }, [done = std::move(done)](HelperResult<std::monostate> result) {
        if (result) done({});
        else done(std::unexpected(result.error()));
    });
}

namespace {

double secondsSince(double start) { return SystemClocks::shared().awakeNow() - start; }

} // namespace

// Gets a connection, registers the call, sends its line, and ends with the reply, a failure or the
// time-out. `convert` turns the reply into the result or rejects its shape. `done` runs on the
// queue's thread, not the caller's.
template <class T>
void SocketSleepFlagHelper::call(Call call, bool on, std::function<std::optional<T>(const Reply&)> convert,
                                 std::function<void(HelperResult<T>)> done) {
    // The time-out counts from here: waiting for the queue or for room in the helper's
    // backlog uses it up too.
    const double started = SystemClocks::shared().awakeNow();
    queue_.post([this, call, on, started, convert = std::move(convert), done = std::move(done)]() mutable {
        // Connecting anew is part of a first call's time.
        auto connection = currentConnection(limits_.first - secondsSince(started));
        if (!connection) {
            done(std::unexpected(connection.error()));
            // Only `invalid`, such as no socket file or a refused connect, counts as a loss here;
            // a rejected peer or a time-out reaches the caller alone.
            if (connection.error().kind == Kind::invalid) callLostHandler();
            return;
        }
        // The limit of the connection the call is sent on.
        const double limit = (*connection)->answered ? limits_.answered : limits_.first;
        const std::uint64_t id = nextId_++;
        const std::weak_ptr<Connection> weakConnection = *connection;
        HelperCall::run<T>(
            std::max(limit - secondsSince(started), 0.0),
            [this](double seconds, std::function<void()> task) { queue_.postAfter(seconds, std::move(task)); },
            [this, weakConnection] {
                // The helper may only be slow: no loss, the others on the connection time out too.
                if (auto timedOut = weakConnection.lock(); timedOut && !timedOut->dropped)
                    for (auto& entry : drop(timedOut))
                        entry.fail(HelperCallError{Kind::timedOut, "another call on its connection timed out"});
            },
            [&](const std::shared_ptr<OneAnswer<T>>& answer) {
                // Registered before the send, since `readWaiting` below may already read a
                // refusal, which fails the calls found in `pending_`.
                pending_[id] = Pending{*connection,
                                       [answer, convert](const Reply& reply) {
                                           auto value = convert(reply);
                                           if (!value) return false;
                                           answer->give(std::move(*value));
                                           return true;
                                       },
                                       [answer](HelperCallError error) { answer->give(std::unexpected(std::move(error))); }};
                const std::string line = SleepFlagProtocol::encode(SleepFlagProtocol::Request{id, call, on});
                // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE, which by
                // default ends the process; MSG_DONTWAIT keeps a full socket buffer from blocking
                // the queue.
                const ssize_t sent = ::send((*connection)->fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent == static_cast<ssize_t>(line.size())) return;
                // Taken before `readWaiting`, whose `recv` may overwrite `errno`. A short write
                // counts as a failure too: part of a line is in the stream, and a further request
                // would be joined to it.
                const HelperCallError error{Kind::interrupted, sent < 0 ? systemErrorText(errno) : "short write"};
                // The helper may have said its last word before it closed (a refusal of this
                // user, which ends this call too): what it wrote is read before the loss is.
                readWaiting(*connection);
                // Erased before `lost`, which then fails only the other calls, with
                // `connectionLost`, while this one gets `interrupted` unless a refusal ended it
                // above.
                pending_.erase(id);
                answer->give(std::unexpected(error));
                lost(*connection, HelperCallError{Kind::connectionLost, error.detail});
            },
            [this, id, done = std::move(done)](HelperResult<T> result) {
                pending_.erase(id);
                done(std::move(result));
            });
    });
}

// Blocks the queue's thread while it connects, so calls posted behind it spend their own time
// waiting. `connection_` is set as the last step; a failure on the way leaves it empty and the
// next call starts over.
HelperResult<std::shared_ptr<SocketSleepFlagHelper::Connection>>
SocketSleepFlagHelper::currentConnection(double waitSeconds) {
    if (connection_) return connection_;
    if (!(waitSeconds > 0)) return std::unexpected(HelperCallError{Kind::timedOut, "no time left to connect"});
    struct stat socketFile{};
    if (::lstat(socketPath_.c_str(), &socketFile) != 0) // no helper is set up to listen
        return std::unexpected(HelperCallError{Kind::invalid, systemErrorText(errno)});
    if (!requirement_.acceptsSocketAt(socketPath_))
        return std::unexpected(HelperCallError{Kind::peerRejected, "socket " + socketPath_.string()});

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath_.string();
    // The terminating zero needs a byte as well: with Linux's 108-byte `sun_path`, a path of 107
    // bytes fits and one of 108 does not.
    if (path.size() >= sizeof address.sun_path)
        return std::unexpected(HelperCallError{Kind::invalid, "socket path too long"});
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // A blocking connect, bounded by the send time-out: a helper whose backlog is full
    // (busy, or flooded by others) is waited for, not taken for gone.
    auto connection = std::make_shared<Connection>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection->fd < 0) return std::unexpected(HelperCallError{Kind::invalid, systemErrorText(errno)});
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(waitSeconds));
    // 2.5 s become 2500000 microseconds, so `tv_sec` is 2 and `tv_usec` 500000.
    const timeval limit{.tv_sec = static_cast<time_t>(wait.count() / 1000000),
                        .tv_usec = static_cast<suseconds_t>(wait.count() % 1000000)};
    if (::setsockopt(connection->fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        return std::unexpected(HelperCallError{Kind::invalid, systemErrorText(errno)});
    const double connecting = SystemClocks::shared().awakeNow();
    int connected = ::connect(connection->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (connected != 0 && errno == EINTR && secondsSince(connecting) < waitSeconds)
        connected = ::connect(connection->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // On Linux a Unix-domain connect whose send time-out runs out on a full backlog gives EAGAIN.
    // It is told apart from ECONNREFUSED, which becomes `invalid` below and so reaches the lost
    // handler.
    if (connected != 0 && (errno == EAGAIN || errno == EINTR))
        return std::unexpected(HelperCallError{Kind::timedOut, "the helper's backlog stayed full"});
    if (connected != 0) return std::unexpected(HelperCallError{Kind::invalid, systemErrorText(errno)});
    const int flags = ::fcntl(connection->fd, F_GETFL);
    if (flags < 0 || ::fcntl(connection->fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return std::unexpected(HelperCallError{Kind::invalid, systemErrorText(errno)});
    // The peer is judged before the connection is stored, so no request goes to one that is
    // rejected.
    if (!requirement_.acceptsPeerOf(connection->fd))
        return std::unexpected(HelperCallError{Kind::peerRejected, "peer of " + path});

    // Weak, so that the watch does not itself keep the connection, and with it the fd, alive.
    const std::weak_ptr<Connection> weakConnection = connection;
    connection->source = queue_.loop().watchReadable(connection->fd, [this, weakConnection] {
        if (auto readable = weakConnection.lock()) readFrom(readable);
    });
    connection_ = connection;
    return connection;
}

void SocketSleepFlagHelper::readFrom(const std::shared_ptr<Connection>& connection) {
    if (connection->dropped) return;
    char buffer[4096];
    const ssize_t count = ::recv(connection->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (count <= 0) {
        lost(connection, HelperCallError{Kind::connectionLost, count == 0 ? "end of file" : systemErrorText(errno)});
        return;
    }
    take(connection, std::string_view(buffer, static_cast<std::size_t>(count)));
}

// Unlike `readFrom`, leaves an end or error unreported, so that the failed send decides how the
// call ends unless the bytes read here end the connection first.
void SocketSleepFlagHelper::readWaiting(const std::shared_ptr<Connection>& connection) {
    char buffer[4096];
    while (!connection->dropped) {
        const ssize_t count = ::recv(connection->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return; // nothing more waits, or the end: the caller decides
        take(connection, std::string_view(buffer, static_cast<std::size_t>(count)));
    }
}

void SocketSleepFlagHelper::take(const std::shared_ptr<Connection>& connection, std::string_view bytes) {
    connection->reader.append(bytes);
    while (auto line = connection->reader.next()) {
        if (const auto refused = SleepFlagProtocol::decodeRefusal(*line)) { // the helper's last word here
            const Kind kind =
                refused->refusal == SleepFlagProtocol::Refusal::notNow ? Kind::notNow : Kind::notAuthorized;
            // `drop`, not `lost`: a refusal is an answer, so the calls on the connection get its
            // kind and cause, and the lost handler is not called.
            for (auto& entry : drop(connection))
                entry.fail(HelperCallError{kind, {}, refused->cause});
            return;
        }
        const auto reply = SleepFlagProtocol::decodeReply(*line);
        if (!reply) {
            lost(connection, HelperCallError{Kind::invalid, "unreadable reply"});
            return;
        }
        connection->answered = true;
        const auto entry = pending_.find(reply->id);
        if (entry == pending_.end() || entry->second.connection != connection) continue; // its call already ended
        // Copied, because giving the answer may lead to the step that erases this entry, and the
        // function must not be destroyed while it runs.
        const auto accept = entry->second.accept;
        if (!accept(*reply)) {
            lost(connection, HelperCallError{Kind::invalid, "reply of another call's shape"});
            return;
        }
    }
    // Asked after the loop, so complete replies ahead of the overlong line still reach their
    // calls.
    if (connection->reader.overlong()) lost(connection, HelperCallError{Kind::invalid, "overlong reply"});
}

// Takes the pointer by value: `reconnect` passes `connection_` itself, which is reset here. The
// calls are moved out of `pending_` before they are failed, because a call that ends erases its
// own id from the map, which could invalidate a loop over it.
std::vector<SocketSleepFlagHelper::Pending> SocketSleepFlagHelper::drop(std::shared_ptr<Connection> connection) {
    std::vector<Pending> calls;
    if (connection_ == connection) connection_.reset();
    if (!connection->dropped) {
        connection->dropped = true;
        connection->source.cancel();
        queue_.post([keep = connection] {}); // closes the fd after the source is gone
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.connection != connection) {
            ++it;
            continue;
        }
        calls.push_back(std::move(it->second));
        it = pending_.erase(it);
    }
    return calls;
}

// Fails the calls first and tells the handler afterwards, once for each connection, because
// `dropped` stops a second pass.
void SocketSleepFlagHelper::lost(const std::shared_ptr<Connection>& connection, const HelperCallError& error) {
    if (connection->dropped) return; // its end was handled already; no call is left on it
    for (auto& entry : drop(connection))
        entry.fail(error);
    callLostHandler();
}

} // namespace velkaro
