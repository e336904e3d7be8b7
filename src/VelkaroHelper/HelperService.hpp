#pragma once

#include "Platform/EventLoop.hpp"
#include "Platform/Log.hpp"
#include "Platform/UniqueFd.hpp"
#include "Power/HelperPeer.hpp"
#include "Power/SleepFlagProtocol.hpp"
#include "VelkaroHelper/HelperCore.hpp"
#include "VelkaroHelper/PeerAuthority.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velkaro {

// The process around the helper core: it serves the four calls to the application only,
// runs the 5 s watchdog timer while the core owns the flag, clears an owned flag on
// SIGTERM and exits some time after it is retired. A retire ends the wish of its peer's
// user at once (the flag goes off unless another user's wish stands), is answered, and
// ends its connection. The process then leaves once no wish stands and no connection is
// open, of any user (being authorised, unread or served), and none has been for
// `leaveGraceSeconds`: no user's retire turns another's request away, and whatever the
// calls, two starts of the helper are at least that grace apart (3 in 10 s), within the
// service manager's default start limit (5 in 10 s). A helper whose executable was
// replaced since it started (an update) leaves without the grace, so that the new one
// serves the retiring peer's next connection. A heartbeat is answered for its sender's
// own wish: "off" once that wish has lapsed, whatever other users' wishes keep the flag
// on. Everything runs on the thread of `loop`, one piece of work at a time.
//
// A connection is served only when its peer passes `requirement` (the application's
// executable, a filter) and then `authority` (who the peer is: its uid); until then
// nothing it sends is read. Only a peer that fails the filter is closed without a word.
// Every other peer that is not served gets one line before the connection closes: the
// protocol's refusal when the authority denies its user, else "not now" (the authority
// gave no answer, or none that can be read; the peer could not be looked at; its user
// holds too many connections; the helper is leaving), after which it may ask again. At
// SIGTERM the helper says "not now" to every peer it has not served before it closes:
// those still being authorised, those whose requests it has not read, and every
// connection it accepts or request it reads until it is gone. A helper that leaves after
// a retire has no peer left to tell.
//
// At most `maxClients` connections are held, those still being authorised included;
// while that many are open, new ones wait in the socket's backlog. One user (uid) holds
// at most `maxClientsPerUid` of them, again those still being authorised included, so
// that no user can take every slot: a further connection of that user is turned away at
// once.
// A connection that owes the end of a line (its first one included) for `lineSeconds` is
// closed. When the process runs out of file descriptors, accepting pauses for a moment
// instead of spinning. Refused peers are logged at most once a second, with a count.
class HelperService {
  public:
    static constexpr std::size_t maxClients = 32;
    static constexpr std::size_t maxClientsPerUid = 8;
    static constexpr double lineSeconds = 10.0;
    static constexpr double acceptPauseSeconds = 0.5;
    static constexpr double refusalLogSeconds = 1.0;
    // Connections waiting to be taken: few, so that one from the application that waits
    // for room (others flooding the socket) has few ahead of it. The socket unit says the
    // same.
    static constexpr int backlog = 64;

    // A retire's connection is closed when its peer closes, at the latest after
    // `retireWaitSeconds`.
    static constexpr double defaultRetireWaitSeconds = 1.0;
    // How long a retired helper stays without a wish or a connection before it leaves.
    static constexpr double leaveGraceSeconds = 5.0;

    HelperService(EventLoop& loop, HelperCore& core, ApplicationPeerRequirement requirement,
                  PeerAuthorizing& authority, std::function<void(int status)> exitProcess,
                  double retireWaitSeconds = defaultRetireWaitSeconds);
    ~HelperService();
    HelperService(const HelperService&) = delete;
    HelperService& operator=(const HelperService&) = delete;

    // The socket handed over by the service manager (socket activation), else one bound
    // at `path` (mode 0666: the peers are checked, not the path; `backlog` waiting); a
    // stale socket there is replaced, anything else at the path is an error.
    [[nodiscard]] static std::expected<UniqueFd, std::string> listeningSocket(const std::filesystem::path& path);

    // On the loop's thread: a marker found at construction starts the recovery now.
    void start();
    // SIGTERM clears an owned flag and exits with status 0. SIGTERM must be blocked in
    // every thread first (`blockSignals`). False when the signal cannot be watched.
    [[nodiscard]] bool exitOnTermination();
    // Serves connections arriving on `listening` until the process exits.
    void listen(UniqueFd listening);

  private:
    struct Client;

    void accept();
    void pauseAccepting(int error);
    void authorised(const std::shared_ptr<Client>& client, const PeerVerdict& verdict);
    void readFrom(const std::shared_ptr<Client>& client);
    // Arms the client's line deadline while it owes the end of a line, else cancels it.
    void updateLineDeadline(Client& client);
    // Watches the listening socket exactly while a connection may be taken now.
    void updateListening();
    // Logs a refused peer now, or counts it into the next line (at most one a second).
    void refused(const std::string& reason);
    // Refuses a connection not taken into `clients_` with "not now".
    void turnAway(const UniqueFd& socket, const std::string& reason);
    void flushRefusals();
    // Handles one request; false when the connection is to be closed.
    bool serve(const std::shared_ptr<Client>& client, const SleepFlagProtocol::Request& request);
    bool send(Client& client, const SleepFlagProtocol::Reply& reply);
    bool send(Client& client, SleepFlagProtocol::Refusal refusal);
    static bool sendLine(int socket, const std::string& line);
    // Ends the peer's user's wish, answers and ends the connection. False when the
    // connection is to be closed at once.
    bool retire(const std::shared_ptr<Client>& client, std::uint64_t id);
    // At SIGTERM: "not now" to every peer not served, that is still being authorised or
    // has sent what was not read yet, and its connection closed.
    void turnAwayUnserved();
    void close(const std::shared_ptr<Client>& client);
    // Arms the departure while a retired helper has no wish and no connection, else
    // cancels it.
    void updateDeparture();
    void depart(bool outdated);
    void updateTimer();
    void watchdogFired();

    EventLoop& loop_;
    HelperCore& core_;
    ApplicationPeerRequirement requirement_;
    PeerAuthorizing& authority_;
    std::function<void(int)> exitProcess_;
    double retireWaitSeconds_;
    Logger log_;

    UniqueFd listening_;
    UniqueFd spare_; // a descriptor in reserve, let go while a peer is looked at
    std::optional<SourceHandle> listeningSource_; // present while the socket is watched
    std::optional<TimerHandle> acceptPause_;      // present while accepting pauses
    std::optional<TimerHandle> refusalWindow_;    // present for a second after a refusal line
    std::size_t refusalsNotLogged_ = 0;
    std::string lastRefusal_;
    std::map<Client*, std::shared_ptr<Client>> clients_;
    std::optional<TimerHandle> timer_; // present exactly while the core owns the flag
    bool retired_ = false;                 // a retire came: leave once idle
    std::optional<TimerHandle> departure_; // present while a retired helper is idle
    bool leaving_ = false;                 // serves nobody any more
    std::optional<SourceHandle> termination_;
};

} // namespace velkaro
