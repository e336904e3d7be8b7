#pragma once

#include "Platform/Bus.hpp"
#include "Platform/Log.hpp"
#include "Power/HelperService.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace velkaro {

// The helper daemon as two systemd units, the socket and the service it activates,
// installed under the install folder's "lib/systemd/system". Every call goes to systemd
// asynchronously on the main loop and may ask the user for an administrator's approval
// through polkit (without a polkit agent the call fails, and the error says that the
// approval was not given).
//
// Registering gives a root service to whatever the unit files start, so it is refused
// unless both unit files, the helper executable and every folder above each of them
// belong to root (or to `trustedOwner`) and none of them can be written by anyone else.
//
// `status()` is `notFound` while the install folder lacks either unit file;
// `requiresApproval` while the socket's unit file is masked (switched off by an
// administrator: `allowAgain` lifts it); `enabled` when the socket's unit file is enabled and the socket is
// active; `notRegistered` otherwise, and until the first reading arrives.
class DaemonService final : public HelperServiceManaging {
  public:
    static constexpr const char* socketUnit = "com.velkaro.app.helper.socket";
    static constexpr const char* serviceUnit = "com.velkaro.app.helper.service";

    // `bus` is the system bus, attached to `queue`; both outlive the service.
    // `trustedOwner` besides root: only tests, whose files cannot belong to root, set it.
    DaemonService(bus::Connection& bus, MainQueue& queue, std::filesystem::path installFolder,
                  uid_t trustedOwner = 0);
    ~DaemonService() override;

    HelperStatus status() override;
    void setStatusChanged(std::function<void()> handler) override;
    // Enables both unit files (runtime false, force true), reloads, starts the socket;
    // refuses at once, with a sentence for the user, when the files are not trusted.
    Task<ServiceResult> registerHelper() override;
    // Stops the socket and the service, disables both unit files, reloads.
    Task<ServiceResult> unregisterHelper() override;
    // Unmasks both unit files, then registers as `registerHelper` does.
    Task<ServiceResult> allowAgain() override;
    // `withoutSystemd` while the last reading of the status found no systemd on the bus.
    [[nodiscard]] std::optional<std::string> unavailable() const override;
    // Whether a reading of the status, which `status()` starts, is under way.
    [[nodiscard]] bool readingStatus() const { return reading_; }

    // What the user reads where the system bus or systemd on it cannot be reached.
    static constexpr std::string_view withoutSystemd = "The helper needs systemd, which is not running on this computer.";

    // What the user reads where polkit refused a change of the helper's units.
    static constexpr std::string_view approvalNotGiven =
        "This needs an administrator's approval, and it was not given.";

    // A bus error as a registration error: conflicting jobs and time-outs are transient;
    // a bus without systemd reads as `withoutSystemd`, a refusal of polkit's as
    // `approvalNotGiven`; other errors keep systemd's message.
    [[nodiscard]] static ServiceError errorFrom(const bus::Error& error);

    // The first of `file` and the folders above it (to "/", through symbolic links,
    // both as named and as resolved) that is not owned by root or `owner`, or that group
    // or others may write to; nothing when all are trusted. A path that cannot be
    // examined is returned too.
    [[nodiscard]] static std::optional<std::filesystem::path> untrustedPart(const std::filesystem::path& file,
                                                                           uid_t owner);

  private:
    using Append = std::function<int(sd_bus_message*)>;
    // One call with interactive authorisation allowed, answered on the main loop.
    Task<bus::Reply> call(const bus::Target& target, std::string member, Append append);
    Completion<bus::Reply> send(const bus::Target& target, std::string member, Append append);
    Task<HelperStatus> readStatus();
    void startReading();
    [[nodiscard]] bool unitFilesPresent() const;
    [[nodiscard]] std::filesystem::path unitFile(const char* unit) const;

    bus::Connection& bus_;
    MainQueue& queue_;
    std::filesystem::path installFolder_;
    uid_t trustedOwner_;
    HelperStatus status_ = HelperStatus::notRegistered;
    bool withoutSystemd_ = false;
    bool reading_ = false;
    std::function<void()> changed_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::map<std::uint64_t, bus::Slot> calls_;
    std::uint64_t nextCall_ = 0;
    Logger log_{"SleepFlagController"};
};

} // namespace velkaro
