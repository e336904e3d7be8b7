#pragma once

#include <filesystem>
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

// The helper's check of a connected peer: the process behind the socket (SO_PEERCRED)
// runs exactly `executable`, that file is owned by `owner` and not writable by group or
// others, and the process still belongs to the credential's uid after its executable was
// read, so a pid that ended and was reused in between fails the check.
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
