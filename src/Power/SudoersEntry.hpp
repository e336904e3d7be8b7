#pragma once

#include "Platform/ChildProcess.hpp"
#include "Platform/Defaults.hpp"
#include "Power/HelperService.hpp"

#include <filesystem>
#include <string>

namespace velkaro {

// The administrator entry an older version added, "/etc/sudoers.d/velkaro" in production.
// Removing it asks for an administrator through pkexec, which runs "/bin/rm -f <path>"
// as an argument vector (no shell); the command runs on `worker`, bounded by
// `timeoutSeconds`, and the result comes back on `main`.
class SudoersEntry final : public SudoersCleaning {
  public:
    static constexpr const char* legacyPath = "/etc/sudoers.d/velkaro";
    static constexpr double removalSeconds = 300; // time for the user at the administrator's prompt

    SudoersEntry(TaskQueue& worker, MainQueue& main, std::filesystem::path path = legacyPath,
                 std::string pkexec = "/usr/bin/pkexec", double timeoutSeconds = removalSeconds);

    // Something exists at the path (a dangling link too); the content is never read.
    [[nodiscard]] bool entryExists() const override;
    // Succeeds when the command exited with 0 (also when the entry was gone already).
    // Otherwise the message is the command's own output, trimmed, or "The removal was
    // cancelled or failed." when it printed nothing; a command that could not start
    // gives the system's description of why.
    Task<std::expected<void, SudoersCleanupError>> remove() override;

  private:
    using Outcome = std::expected<CommandResult, std::error_code>;
    Completion<Outcome> runOnWorker();

    TaskQueue& worker_;
    MainQueue& main_;
    std::filesystem::path path_;
    std::string pkexec_;
    double timeoutSeconds_;
};

// Undoes, once at start, a battery sleep override that an older version switched on, as
// recorded under `key`. The undo needs an administrator entry at `sudoersPath` and runs
// through `runner`; no Linux version ever set the override, so production passes no
// runner, and a recorded override then stays recorded. The key is removed when no entry
// exists, or when the undo exited with 0 within `timeoutSeconds`; every other outcome
// (no runner, no start, a failure, a signal, the time-out) keeps it for the next start.
namespace LegacyBatteryOverride {
inline constexpr const char* key = "BatteryOverride.overrideSetByApp";
void clearLeftover(UserDefaults& defaults, const std::filesystem::path& sudoersPath, const CommandRunner& runner,
                   double timeoutSeconds = 5.0);
} // namespace LegacyBatteryOverride

} // namespace velkaro
