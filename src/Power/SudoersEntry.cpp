/*
 * Deletes a sudoers file through pkexec and, separately, switches off a recorded battery sleep
 * override through sudo. The deletion is posted to the worker queue, and a coroutine awaits its
 * outcome and turns it into success or a message. The override is handled synchronously on its
 * caller's thread, where both commands it might need are gated by the stored flag.
 */
#include "Power/SudoersEntry.hpp"

#include "Platform/Text.hpp"

#include <memory>
#include <system_error>

namespace velkaro {

namespace {

bool somethingAt(const std::filesystem::path& path) {
    std::error_code error;
    // Plain exists(path) would follow a link and report a dangling one as absent.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

} // namespace

SudoersEntry::SudoersEntry(TaskQueue& worker, MainQueue& main, std::filesystem::path path, std::string pkexec,
                           double timeoutSeconds)
    : worker_(worker), main_(main), path_(std::move(path)), pkexec_(std::move(pkexec)),
      timeoutSeconds_(timeoutSeconds) {}

bool SudoersEntry::entryExists() const { return somethingAt(path_); }

Completion<SudoersEntry::Outcome> SudoersEntry::runOnWorker() {
    std::vector<std::string> arguments{pkexec_, "/bin/rm", "-f", path_.string()};
    // The closure holds copies of the arguments and time-out, so a command still queued does not
    // read this object; the worker is held by reference and must outlive it.
    return Completion<Outcome>(main_, [&worker = worker_, arguments = std::move(arguments),
                                       timeout = timeoutSeconds_](std::function<void(Outcome)> done) {
        worker.post([arguments, timeout, done] {
            done(runCommand(arguments, timeout, 64 * 1024, StandardError::withOutput));
        });
    });
}

Task<std::expected<void, SudoersCleanupError>> SudoersEntry::remove() {
    auto run = runOnWorker();
    Outcome outcome = co_await run;
    if (!outcome) co_return std::unexpected(SudoersCleanupError{outcome.error().message()});
    // A command that timed out is a failure even if its exit status reads 0.
    if (outcome->exitStatus == 0 && !outcome->timedOut) co_return std::expected<void, SudoersCleanupError>{};
    std::string message(trimmed(outcome->output));
    if (message.empty()) message = "The removal was cancelled or failed.";
    co_return std::unexpected(SudoersCleanupError{std::move(message)});
}

void LegacyBatteryOverride::clearLeftover(UserDefaults& defaults, const std::filesystem::path& sudoersPath,
                                          const CommandRunner& runner, double timeoutSeconds) {
    if (!defaults.boolean(key).value_or(false)) return;
    if (somethingAt(sudoersPath)) {
        if (!runner) return; // nothing here can undo it
        // With -n sudo fails rather than asking for a password, so no prompt can hold up the
        // start.
        auto result = runner({"/usr/bin/sudo", "-n", "/usr/bin/pmset", "-b", "disablesleep", "0"}, timeoutSeconds);
        if (!result || result->timedOut || result->exitStatus != 0) return;
    }
    defaults.remove(key);
}

} // namespace velkaro
