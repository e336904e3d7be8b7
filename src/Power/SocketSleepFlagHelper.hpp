#pragma once

#include "Platform/EventLoop.hpp"
#include "Power/HelperCall.hpp"
#include "Power/HelperPeer.hpp"
#include "Power/SleepFlagProtocol.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace velkaro {

// The application's side of the helper's socket: one connection, opened on demand by the
// first call after creation, after `reconnect()` or after a loss; a table of calls in
// flight matched to replies by id; and a handler told when a connection was lost.
//
// All socket work, the time-outs and every completion run on a thread of the client's
// own, so that a caller may block its thread (the main thread at quit) while it waits.
//
// Errors: a missing socket, a failed connect and an unreadable reply are `invalid` (the
// connection is dropped, the lost handler called). A full backlog is waited for within
// the call's time-out, and is `timedOut` when it stays full. End of file or a reset of an
// established connection fails its calls with `connectionLost` and calls the lost
// handler, and a send that fails on one is `interrupted`; the next call connects again. A
// socket or peer that fails the `HelperPeerRequirement` is `peerRejected`: nothing is sent
// and the lost handler is not called. A helper that does not serve this user says so
// and closes: the connection's calls fail with `notAuthorized`, or `notNow` when the
// helper could not decide yet (a call whose send fails because the helper has closed too,
// since what it wrote is read first), the lost handler is not called, and the next call
// connects again; a "not now" carries its cause when the helper named one. Any other line
// is unreadable. No reply within `limits.answered` of the call when it is sent on a
// connection the helper has answered on, or within `limits.first` when it is sent on one
// the helper has not answered on yet (a call that connects anew: connecting included), is
// `timedOut`, and drops the call's connection, failing its other calls as `timedOut` too;
// the lost handler is not called (the helper may only be slow).
class SocketSleepFlagHelper final : public SleepFlagHelperConnecting {
  public:
    SocketSleepFlagHelper(std::filesystem::path socketPath, HelperPeerRequirement requirement,
                          HelperCall::Limits limits = {});
    // The helper's production socket, served by root.
    [[nodiscard]] static std::unique_ptr<SocketSleepFlagHelper> production();
    ~SocketSleepFlagHelper() override;
    SocketSleepFlagHelper(const SocketSleepFlagHelper&) = delete;
    SocketSleepFlagHelper& operator=(const SocketSleepFlagHelper&) = delete;

    void setLostHandler(std::function<void()> handler) override;
    void reconnect() override;
    void setSleepDisabled(bool on, std::function<void(HelperResult<bool>)> done) override;
    void status(std::function<void(HelperResult<SleepFlagProtocol::HelperState>)> done) override;
    void heartbeat(std::function<void(HelperResult<bool>)> done) override;
    void retire(std::function<void(HelperResult<void>)> done) override;

  private:
    struct Connection;
    struct Pending {
        std::shared_ptr<Connection> connection;
        std::function<bool(const SleepFlagProtocol::Reply&)> accept; // false: not a reply to this call
        std::function<void(HelperCallError)> fail;
    };

    template <class T>
    void call(SleepFlagProtocol::Call call, bool on,
              std::function<std::optional<T>(const SleepFlagProtocol::Reply&)> convert,
              std::function<void(HelperResult<T>)> done);

    // Queue thread only. A new connection waits at most `waitSeconds` for room in the
    // helper's backlog; no room by then is `timedOut`.
    HelperResult<std::shared_ptr<Connection>> currentConnection(double waitSeconds);
    void readFrom(const std::shared_ptr<Connection>& connection);
    // Reads and hands over whatever is waiting on the connection now, without waiting
    // and without taking its end for a loss (the caller decides what the end was).
    void readWaiting(const std::shared_ptr<Connection>& connection);
    // Hands the complete lines among `bytes` to their calls; a refusal or an unreadable
    // line ends the connection.
    void take(const std::shared_ptr<Connection>& connection, std::string_view bytes);
    // The connection ended: drops it, fails its calls with `error` and calls the lost handler.
    void lost(const std::shared_ptr<Connection>& connection, const HelperCallError& error);
    // Drops a connection and returns its calls in flight, without failing them.
    std::vector<Pending> drop(std::shared_ptr<Connection> connection); // by value: it may be `connection_`
    void callLostHandler();

    std::filesystem::path socketPath_;
    HelperPeerRequirement requirement_;
    HelperCall::Limits limits_;

    std::mutex handlerMutex_;
    std::function<void()> lostHandler_;

    // Queue thread only.
    std::shared_ptr<Connection> connection_;
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t nextId_ = 1;

    ThreadQueue queue_; // last: stopped first, while everything its tasks use still exists
};

} // namespace velkaro
