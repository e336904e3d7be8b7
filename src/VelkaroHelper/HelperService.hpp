#pragma once

#include "Platform/EventLoop.hpp"
#include "Platform/Log.hpp"
#include "Platform/UniqueFd.hpp"
#include "Power/HelperPeer.hpp"
#include "Power/SleepFlagProtocol.hpp"
#include "VelkaroHelper/HelperCore.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velkaro {

// The process around the helper core: it accepts connections from the application only,
// serves the four calls, runs the 5 s watchdog timer while the core owns the flag, clears
// an owned flag on SIGTERM and exits when it is retired. Everything runs on the thread of
// `loop`, one piece of work at a time.
class HelperService {
  public:
    HelperService(EventLoop& loop, HelperCore& core, ApplicationPeerRequirement requirement,
                  std::function<void(int status)> exitProcess);
    ~HelperService();
    HelperService(const HelperService&) = delete;
    HelperService& operator=(const HelperService&) = delete;

    // The socket handed over by the service manager (socket activation), else one bound
    // at `path` (mode 0666: the peers are checked, not the path); a stale socket there is
    // replaced, anything else at the path is an error.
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
    void readFrom(const std::shared_ptr<Client>& client);
    // Handles one request; false when the connection is to be closed.
    bool serve(const std::shared_ptr<Client>& client, const SleepFlagProtocol::Request& request);
    bool send(Client& client, const SleepFlagProtocol::Reply& reply);
    void retire(const std::shared_ptr<Client>& client, std::uint64_t id);
    void close(const std::shared_ptr<Client>& client);
    void updateTimer();
    void watchdogFired();

    EventLoop& loop_;
    HelperCore& core_;
    ApplicationPeerRequirement requirement_;
    std::function<void(int)> exitProcess_;
    Logger log_;

    UniqueFd listening_;
    SourceHandle listeningSource_;
    std::map<Client*, std::shared_ptr<Client>> clients_;
    std::optional<TimerHandle> timer_; // present exactly while the core owns the flag
    bool retiring_ = false;
    std::optional<SourceHandle> termination_;
};

} // namespace velkaro
