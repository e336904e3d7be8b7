/*
 * Runs the helper core behind a Unix stream socket on one event loop. A connection goes from
 * `accept()` through the authority's verdict to `readFrom()`, which cuts the bytes into lines and
 * hands each request to `serve()` and so to the core. `clients_` holds the open connections and
 * decides whether a late callback still counts. The `update...` methods derive a timer or source
 * from the current state and may be called repeatedly; they must follow a change of what they
 * read, or the watchdog, the listening or the departure keeps its old state.
 */
#include "VelkaroHelper/HelperService.hpp"

#include "Models/AppVersion.hpp"
#include "Platform/Text.hpp"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace velkaro {

using SleepFlagProtocol::Call;
using SleepFlagProtocol::Reply;
using SleepFlagProtocol::Request;

namespace {

// A wish that lapses between two ticks keeps the flag on until the next one, so up to about 5 s
// longer. A recovery begun in `start()` takes its three readings at roughly 0, 5 and 10 s.
constexpr double tickSeconds = 5.0;

} // namespace

// One accepted connection. Its fd is closed when the last reference goes, after its
// readable source was removed.
struct HelperService::Client {
    Client(int socket, uid_t peerUid) : fd(socket), uid(peerUid) {}
    UniqueFd fd;
    uid_t uid; // whose wish this connection carries
    SourceHandle source; // watched once the peer is authorised
    bool authorised = false;
    SleepFlagProtocol::LineReader reader;
    std::optional<TimerHandle> lineDeadline; // armed while the end of a line is owed
    bool awaitingEnd = false;                // retired: closed when the peer closes
    std::optional<TimerHandle> endWait;      // armed while awaiting the end
};

HelperService::HelperService(EventLoop& loop, HelperCore& core, ApplicationPeerRequirement requirement,
                             PeerAuthorizing& authority, std::function<void(int)> exitProcess,
                             double retireWaitSeconds)
    : loop_(loop), core_(core), requirement_(std::move(requirement)), authority_(authority),
      exitProcess_(std::move(exitProcess)), retireWaitSeconds_(retireWaitSeconds),
      log_("HelperService", std::string(helperSubsystem)) {}

// The callbacks of these handles capture `this`, so none may fire after the service is gone. The
// empty task `close()` posts holds only the client and needs no cancelling.
HelperService::~HelperService() {
    if (listeningSource_) listeningSource_->cancel();
    if (acceptPause_) acceptPause_->cancel();
    if (refusalWindow_) refusalWindow_->cancel();
    if (timer_) timer_->cancel();
    if (departure_) departure_->cancel();
    if (termination_) termination_->cancel();
    for (auto& [key, client] : clients_) {
        client->source.cancel();
        if (client->lineDeadline) client->lineDeadline->cancel();
        if (client->endWait) client->endWait->cancel();
    }
}

std::expected<UniqueFd, std::string> HelperService::listeningSocket(const std::filesystem::path& path) {
    // Unsetting the environment keeps child processes from taking the socket for theirs; it also
    // means that a second call here would find nothing handed over.
    const int handedOver = sd_listen_fds(/*unset_environment=*/1);
    if (handedOver > 1) return std::unexpected("the service manager passed " + std::to_string(handedOver) + " sockets");
    if (handedOver == 1) {
        if (sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, /*listening=*/1, nullptr, 0) <= 0)
            return std::unexpected(std::string("the passed socket is not a listening Unix stream socket"));
        // Owned from here on, so a failure below closes it. Only O_NONBLOCK is left to add, as
        // `sd_listen_fds` has already set close-on-exec.
        UniqueFd passed(SD_LISTEN_FDS_START);
        const int flags = ::fcntl(passed.get(), F_GETFL);
        if (flags < 0 || ::fcntl(passed.get(), F_SETFL, flags | O_NONBLOCK) != 0) // accept never blocks the loop
            return std::unexpected(systemErrorText(errno));
        return passed;
    }

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The path must leave room for its terminating zero: where `sun_path` has 108 bytes, 107
    // characters still fit and 108 are turned down.
    if (text.empty() || text.size() >= sizeof address.sun_path)
        return std::unexpected("unusable socket path " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

    struct stat existing{};
    // `lstat` looks at the entry itself, so a symbolic link counts as something other than a
    // socket and is left alone. A socket file left in place would make `bind` fail with "address
    // in use".
    if (::lstat(text.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) return std::unexpected(text + " exists and is not a socket");
        ::unlink(text.c_str()); // left by an earlier run
    }
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return std::unexpected(systemErrorText(errno));
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected("bind " + text + ": " + systemErrorText(errno));
    // The umask narrows the mode `bind` gives the file, hence the explicit `chmod`, and connecting
    // needs write permission on it. It comes before `listen`, so the mode is right by the time
    // connections can be made.
    if (::chmod(text.c_str(), 0666) != 0 || ::listen(socket.get(), backlog) != 0)
        return std::unexpected(text + ": " + systemErrorText(errno));
    return socket;
}

void HelperService::start() {
    if (core_.watchdog().setByHelper) log_.info("marker found at start, clearing SleepDisabled");
    // Does nothing unless the core owns the flag. If it does, this is the first recovery step, and
    // the timer armed next brings the others.
    core_.tick();
    updateTimer();
}

bool HelperService::exitOnTermination() {
    termination_ = loop_.watchSignals({SIGTERM}, [this](int) {
        if (core_.watchdog().setByHelper) log_.info("stopping, clearing SleepDisabled");
        // Set before any connection is closed: `close()` calls `updateDeparture()`, which would
        // otherwise arm a departure on a retired helper, and peers accepted or read from now on
        // get "not now".
        leaving_ = true;
        turnAwayUnserved();
        core_.clearForExit();
        exitProcess_(0);
    });
    return termination_.has_value();
}

void HelperService::listen(UniqueFd listening) {
    listening_ = std::move(listening);
    updateListening();
}

// A connection that may not be taken would keep the socket readable and wake the loop without end,
// so the source is removed meanwhile. At 32 clients the watching stops; the close that brings them
// to 31 starts it again.
void HelperService::updateListening() {
    const bool wanted = listening_.valid() && !acceptPause_ && clients_.size() < maxClients;
    if (wanted && !listeningSource_) {
        listeningSource_ = loop_.watchReadable(listening_.get(), [this] { accept(); });
    } else if (!wanted && listeningSource_) {
        listeningSource_->cancel();
        listeningSource_.reset();
    }
}

void HelperService::pauseAccepting(int error) {
    // Out of descriptors or memory: the connection stays in the backlog, and the
    // level-triggered socket would call again at once. Wait a moment instead.
    log_.error("cannot accept a connection: " + systemErrorText(error));
    acceptPause_ = loop_.postAfter(acceptPauseSeconds, [this] {
        // Reset first, because `updateListening()` takes a present `acceptPause_` as a pause still
        // running.
        acceptPause_.reset();
        updateListening();
    });
    updateListening();
}

void HelperService::accept() {
    // One descriptor is kept in reserve for looking at the peer (its /proc files), so
    // that a connection taken with the last free one is not refused for want of another.
    if (!spare_.valid()) spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!spare_.valid()) return pauseAccepting(errno);
    UniqueFd socket(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!socket.valid()) {
        const int error = errno;
        // The waiting connection went away or the call was interrupted. The source stays, so the
        // next connection calls again.
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) return;
        return pauseAccepting(error);
    }
    spare_.reset();
    const bool application = requirement_.acceptsPeerOf(socket.get());
    const auto peer = application && !leaving_ ? peerProcessOf(socket.get()) : std::nullopt;
    // Taken back before anything else can use up the descriptor. If this fails, the next
    // `accept()` tries again before it takes a connection.
    spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!application) return refused("the peer is not " + requirement_.executable().string());
    if (leaving_) return turnAway(socket, "the helper is leaving");
    if (!peer) return turnAway(socket, "the peer has gone");
    const auto held =
        std::ranges::count_if(clients_, [&](const auto& entry) { return entry.second->uid == peer->uid; });
    // Connections still being authorised count too: with 8 held, the ninth is turned away while
    // the other users' slots stay free.
    if (static_cast<std::size_t>(held) >= maxClientsPerUid)
        return turnAway(socket, "uid " + std::to_string(peer->uid) + " holds " + std::to_string(held) +
                                    " connections already");

    auto client = std::make_shared<Client>(socket.release(), peer->uid);
    // Entered before the check starts, since `authorised()` ignores a client it does not find in
    // the map; a verdict delivered from within `check` counts as well.
    clients_.emplace(client.get(), client);
    // An unauthorised client owes a line, so the 10 s start here and include the time the
    // authority takes.
    updateLineDeadline(*client);
    updateListening();
    updateDeparture();
    // Weak, so that a pending check does not keep a closed connection and its descriptor alive.
    const std::weak_ptr<Client> weakClient = client;
    authority_.check(*peer, [this, weakClient](const PeerVerdict& verdict) {
        if (auto waiting = weakClient.lock()) authorised(waiting, verdict);
    });
}

void HelperService::authorised(const std::shared_ptr<Client>& client, const PeerVerdict& verdict) {
    if (!clients_.contains(client.get())) return; // closed meanwhile
    if (!verdict.granted) {
        refused(verdict.reason);
        // A user who may not have the lid held is told so; for anything else (polkit said
        // nothing, or nothing readable) the peer hears "not now", with its cause.
        (void)sendLine(client->fd.get(),
                       verdict.denied ? SleepFlagProtocol::encode(SleepFlagProtocol::Refusal::notAuthorized)
                                      : SleepFlagProtocol::encode(SleepFlagProtocol::Refusal::notNow, verdict.cause));
        close(client);
        return;
    }
    // The deadline armed in `accept()` is left running. Calling `updateLineDeadline()` here would
    // find nothing pending and cancel it, and a peer that never sends a line could then hold its
    // slot without limit.
    client->authorised = true;
    const std::weak_ptr<Client> weakClient = client;
    client->source = loop_.watchReadable(client->fd.get(), [this, weakClient] {
        if (auto readable = weakClient.lock()) readFrom(readable);
    });
}

void HelperService::updateLineDeadline(Client& client) {
    const bool owed = !client.awaitingEnd && (!client.authorised || client.reader.pending());
    if (owed && !client.lineDeadline) {
        // The raw pointer serves only as a map key and is not followed before the lookup succeeds.
        // `close()` cancels this timer, so it does not outlive the client and meet another one at
        // the same address.
        client.lineDeadline = loop_.postAfter(lineSeconds, [this, key = &client] {
            const auto found = clients_.find(key);
            if (found == clients_.end()) return;
            const auto late = found->second; // `close` drops the map's reference
            log_.info("closing a connection that sent no complete line for " +
                      std::to_string(static_cast<int>(lineSeconds)) + " s");
            close(late);
        });
    } else if (!owed && client.lineDeadline) {
        client.lineDeadline->cancel();
        client.lineDeadline.reset();
    }
}

// The first refusal is logged at once and opens a window of one second. Five in quick succession
// give one line now and one line for the other four when the window ends.
void HelperService::refused(const std::string& reason) {
    lastRefusal_ = reason;
    if (refusalWindow_) {
        ++refusalsNotLogged_;
        return;
    }
    log_.info("refused a connection: " + reason);
    refusalWindow_ = loop_.postAfter(refusalLogSeconds, [this] { flushRefusals(); });
}

void HelperService::turnAway(const UniqueFd& socket, const std::string& reason) {
    refused(reason);
    (void)sendLine(socket.get(), SleepFlagProtocol::encode(SleepFlagProtocol::Refusal::notNow));
}

void HelperService::flushRefusals() {
    refusalWindow_.reset();
    if (refusalsNotLogged_ == 0) return;
    log_.info("refused " + std::to_string(refusalsNotLogged_) + " more connections within " +
              std::to_string(static_cast<int>(refusalLogSeconds)) + " s; the last: " + lastRefusal_);
    refusalsNotLogged_ = 0;
    // The summary opens a window of its own, so a steady stream stays at one line a second. A
    // window that counted nothing ends above, and the next refusal is logged at once.
    refusalWindow_ = loop_.postAfter(refusalLogSeconds, [this] { flushRefusals(); });
}

void HelperService::readFrom(const std::shared_ptr<Client>& client) {
    char buffer[4096];
    // One read per call is enough: bytes left over keep the socket readable and bring the next
    // call.
    const ssize_t count = ::recv(client->fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // Zero means the peer has closed its end, which is also how a retired connection normally
    // finishes.
    if (count <= 0) {
        close(client);
        return;
    }
    if (client->awaitingEnd) return; // nothing more is served on a retired connection
    if (leaving_) { // a leaving helper serves nobody any more
        (void)send(*client, SleepFlagProtocol::Refusal::notNow);
        close(client);
        return;
    }
    client->reader.append(std::string_view(buffer, static_cast<std::size_t>(count)));
    bool completeLine = false;
    // One read may carry several requests, answered in order. The loop must stop once the client
    // is closed or retired, which drops the lines behind that request.
    while (auto line = client->reader.next()) {
        completeLine = true;
        const auto request = SleepFlagProtocol::decodeRequest(*line);
        if (!request) {
            log_.info("closing a connection after a malformed request");
            close(client);
            return;
        }
        if (!serve(client, *request)) {
            close(client);
            return;
        }
        if (client->awaitingEnd) {
            updateLineDeadline(*client);
            return;
        }
    }
    if (client->reader.overlong()) {
        log_.info("closing a connection after a malformed request");
        close(client);
        return;
    }
    // A line that ends restarts the clock for the next one; bytes that only add to an
    // unfinished line do not.
    if (completeLine && client->lineDeadline) {
        // Cancelled first so that the call below arms a full new period if part of a line is left.
        // When a line and a half arrive after 9 s, the half has until 19 s.
        client->lineDeadline->cancel();
        client->lineDeadline.reset();
    }
    updateLineDeadline(*client);
}

bool HelperService::serve(const std::shared_ptr<Client>& client, const Request& request) {
    switch (request.call) {
    case Call::setSleepDisabled: {
        const bool now = core_.setSleepDisabled(request.on, client->uid);
        log_.info(std::string("set SleepDisabled ") + boolText(request.on) + ": now " + boolText(now));
        // The call may have gained or lost ownership, and the watchdog has to run exactly while
        // the flag is owned.
        updateTimer();
        updateDeparture();
        return send(*client, Reply{request.id, now});
    }
    case Call::status:
        return send(*client, Reply{request.id, SleepFlagProtocol::HelperState{core_.flagReadsOn(),
                                                                              core_.watchdog().setByHelper,
                                                                              AppVersion::helperForm()}});
    case Call::heartbeat: {
        // Its sender's own wish: one whose wish lapsed hears "off", and sets it again.
        const bool renewed = core_.heartbeat(client->uid);
        // Both must hold: a standing wish whose flag reads off, or cannot be read, is answered
        // "off" too. A heartbeat changes no ownership, so the timer needs no update.
        return send(*client, Reply{request.id, renewed && core_.flagReadsOn()});
    }
    case Call::retire:
        return retire(client, request.id);
    }
    return false;
}

bool HelperService::send(Client& client, const Reply& reply) {
    return sendLine(client.fd.get(), SleepFlagProtocol::encode(reply));
}

bool HelperService::send(Client& client, SleepFlagProtocol::Refusal refusal) {
    return sendLine(client.fd.get(), SleepFlagProtocol::encode(refusal));
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the process. A partly sent line counts as failure, because nothing here sends the rest.
bool HelperService::sendLine(int socket, const std::string& line) {
    // A peer that does not read its replies is dropped rather than waited for.
    return ::send(socket, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(line.size());
}

bool HelperService::retire(const std::shared_ptr<Client>& client, std::uint64_t id) {
    // One user cannot end another's hold: only this user's wish ends, and the process goes
    // once nobody uses it.
    const bool now = core_.setSleepDisabled(false, client->uid);
    updateTimer();
    // Never taken back: a later wish or connection only delays the leaving.
    retired_ = true;
    log_.info("uid " + std::to_string(client->uid) + " retired the helper: its wish ended, SleepDisabled now " +
              boolText(now) + "; leaving once no wish stands and no connection is open");
    if (!send(*client, Reply{id, std::monostate{}})) return false;
    ::shutdown(client->fd.get(), SHUT_WR);
    // The peer reads the answer and then the end of the stream, as writing was shut down. Its own
    // close arrives in `readFrom()` as a read of zero bytes; the timer below covers a peer that
    // does not close.
    client->awaitingEnd = true;
    const std::weak_ptr<Client> weakClient = client;
    client->endWait = loop_.postAfter(retireWaitSeconds_, [this, weakClient] {
        if (auto retiring = weakClient.lock(); retiring && clients_.contains(retiring.get())) close(retiring);
    });
    return true;
}

void HelperService::turnAwayUnserved() {
    // Collected first, because `close()` erases from `clients_` and would invalidate the iterator
    // of a loop over it.
    std::vector<std::shared_ptr<Client>> unserved;
    for (const auto& [key, client] : clients_) {
        char byte = 0;
        // MSG_PEEK only looks and leaves the byte in the socket. A peer that has closed gives 0
        // and is not counted as waiting.
        const bool waiting = ::recv(client->fd.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
        if (!client->authorised || waiting || client->reader.pending()) unserved.push_back(client);
    }
    for (const auto& client : unserved) {
        refused("the helper is leaving");
        (void)send(*client, SleepFlagProtocol::Refusal::notNow);
        close(client);
    }
}

// `client` must not refer to the map's own pointer: the erase would destroy it before it is copied
// into the posted task. Callers therefore pass a reference of their own.
void HelperService::close(const std::shared_ptr<Client>& client) {
    client->source.cancel();
    if (client->lineDeadline) client->lineDeadline->cancel();
    if (client->endWait) client->endWait->cancel();
    clients_.erase(client.get());
    loop_.post([keep = client] {}); // closes the fd after the source is gone
    updateListening();
    updateDeparture();
}

void HelperService::updateDeparture() {
    // A wish that merely runs out triggers no call here, so its end is noticed at the next
    // watchdog tick or closed connection.
    const bool idle = retired_ && !leaving_ && clients_.empty() && !core_.anyWishStands();
    if (idle && !departure_) {
        // An outdated helper makes way at once for the new one, which its retiring peer
        // asks for next; a new one is started at most once per update.
        const bool outdated = ownExecutableReplaced();
        // Goes through the loop even without a grace, so that the `close()` or request that led
        // here finishes first. If a connection opens 3 s into the grace, the departure is
        // cancelled and the full 5 s begin again later.
        departure_ = loop_.postAfter(outdated ? 0 : leaveGraceSeconds, [this, outdated] { depart(outdated); });
    } else if (!idle && departure_) {
        departure_->cancel();
        departure_.reset();
    }
}

void HelperService::depart(bool outdated) {
    departure_.reset();
    leaving_ = true;
    log_.info(outdated ? std::string("leaving: the executable was replaced, and no wish or connection is left")
                       : "leaving: no wish and no connection for " +
                             std::to_string(static_cast<int>(leaveGraceSeconds)) + " s");
    // The core may still own the flag without a standing wish, for example during a recovery or
    // between a wish's deadline and the next tick.
    core_.clearForExit();
    exitProcess_(0);
}

void HelperService::updateTimer() {
    const bool owned = core_.watchdog().setByHelper;
    // A running timer is left alone. Starting it again on each request would let a client that
    // calls every 2 s put off the tick for good.
    if (owned && !timer_) timer_ = loop_.postAfter(tickSeconds, [this] { watchdogFired(); });
    if (!owned && timer_) {
        timer_->cancel();
        timer_.reset();
    }
}

void HelperService::watchdogFired() {
    // The next firing keeps the 5 s phase, however long this step takes.
    timer_ = loop_.postAfter(tickSeconds, [this] { watchdogFired(); });
    core_.tick();
    // The timer runs only while the flag is owned, so ownership missing here was given up by this
    // very tick.
    if (!core_.watchdog().setByHelper) log_.info("SleepDisabled cleared by the watchdog");
    updateTimer();
    updateDeparture();
}

} // namespace velkaro
