#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

// Who may talk to whom over the helper's socket. The helper serves only the installed
// application, and the application talks only to a helper that runs as root. Both sides
// take what they expect as constructor values; `production()` gives the fixed ones.
namespace velkaro {

// The helper's production places.
namespace SleepFlagHelper {
inline constexpr const char* socketPath = "/run/com.velkaro.app.helper.sock";
inline constexpr const char* stateFolder = "/var/lib/com.velkaro.app";
} // namespace SleepFlagHelper

// The process behind a connected socket as the kernel recorded it at connect time
// (SO_PEERCRED), with its start time (clock ticks after boot) read right after.
struct PeerProcess {
    pid_t pid = 0;
    uid_t uid = 0;
    std::uint64_t startTime = 0;
    bool operator==(const PeerProcess&) const = default;
};
[[nodiscard]] std::optional<PeerProcess> peerProcessOf(int connectedSocket);

// The helper's filter of a connected peer: the process behind the socket (SO_PEERCRED)
// runs exactly `executable`, that file is owned by `owner` and not writable by group or
// others, and the process still belongs to the credential's uid after its executable was
// read, so a pid that ended and was reused in between fails the check.
//
// This is a filter, not an authorisation: a process may connect, hand the socket to a
// child and then run `executable` under the same pid. Who the peer is, is its uid, which
// exec cannot change; the helper asks the system about that uid separately.
class ApplicationPeerRequirement {
  public:
    ApplicationPeerRequirement(std::filesystem::path executable, uid_t owner)
        : executable_(std::move(executable)), owner_(owner) {}
    // The installed application, owned by root.
    [[nodiscard]] static ApplicationPeerRequirement production();

    [[nodiscard]] bool acceptsPeerOf(int connectedSocket) const;
    [[nodiscard]] const std::filesystem::path& executable() const { return executable_; }

  private:
    std::filesystem::path executable_;
    uid_t owner_;
};

// Whether this process's own executable was replaced or removed since it started (an
// update installed over it): the helper refuses such a process, since the file it runs is
// no longer the installed application.
[[nodiscard]] bool ownExecutableReplaced();

// The application's check of the helper: the socket path is a socket (not a symbolic
// link) owned by `owner`, and the connected peer's SO_PEERCRED uid is `owner`. With socket
// activation that peer is the service manager, which runs as root.
class HelperPeerRequirement {
  public:
    explicit HelperPeerRequirement(uid_t owner) : owner_(owner) {}
    [[nodiscard]] static HelperPeerRequirement production() { return HelperPeerRequirement(0); }

    // Before connecting.
    [[nodiscard]] bool acceptsSocketAt(const std::filesystem::path& path) const;
    // After connecting.
    [[nodiscard]] bool acceptsPeerOf(int connectedSocket) const;

  private:
    uid_t owner_;
};

} // namespace velkaro
