#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// Whether a running Claude Code session can be reached remotely (its remote-control mode).
namespace RemoteAccessDetector {

struct ClaudeSession {
    std::vector<std::string> arguments; // after the Claude program itself; the first may be a subcommand
    bool hasTerminal = false;           // the process has a controlling terminal
    bool operator==(const ClaudeSession&) const = default;
};

// The user's Claude settings that bear on remote control.
struct ClaudeSettings {
    bool atStartup = false; // "remoteControlAtStartup": remote control for every session started
    bool disabled = false;  // "disableRemoteControl"

    // Never fails: data that is not a JSON object gives both flags false, and a flag whose
    // value is not a Boolean is false.
    [[nodiscard]] static ClaudeSettings fromJSON(std::string_view data);

    bool operator==(const ClaudeSettings&) const = default;
};

// True when some session qualifies: the "remote-control" command itself, or an
// interactive session in a terminal (not "mcp", no "-p"/"--print"/"--input-format…") that
// asks for remote control by flag or through the settings. Always false when the user
// disabled remote control.
[[nodiscard]] bool claudeRemoteControl(const std::vector<ClaudeSession>& sessions,
                                       const ClaudeSettings& settings);

} // namespace RemoteAccessDetector

} // namespace velkaro
