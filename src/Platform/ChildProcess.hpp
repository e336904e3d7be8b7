#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace velkaro {

struct CommandResult {
    std::optional<int> exitStatus; // none when the command was ended by a signal
    std::string output;            // standard output, at most the asked-for number of bytes
    bool timedOut = false;         // the command was killed when its time ran out
    bool operator==(const CommandResult&) const = default;
};

// Runs `arguments[0]` (an absolute path: no search along PATH, no shell) with the whole
// argument vector, standard input and standard error on /dev/null, and collects its
// standard output. Blocks the calling thread for at most about `timeoutSeconds`: a
// command still running then is killed (SIGKILL) and reaped, and the result says so.
// Output beyond `maxOutputBytes` is read and dropped so the command never blocks on a
// full pipe. An error only when the command could not be started.
//
// With `StandardError::withOutput`, standard error goes into the same pipe as standard
// output, interleaved as the command writes them.
enum class StandardError { discard, withOutput };
[[nodiscard]] std::expected<CommandResult, std::error_code>
runCommand(const std::vector<std::string>& arguments, double timeoutSeconds,
           std::size_t maxOutputBytes = 64 * 1024, StandardError standardError = StandardError::discard);

// Runs a command as `runCommand` does; injected where tests stand in for the command.
using CommandRunner =
    std::function<std::expected<CommandResult, std::error_code>(const std::vector<std::string>& arguments,
                                                                double timeoutSeconds)>;

} // namespace velkaro
