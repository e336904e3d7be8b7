/*
 * Decides from the sessions' arguments and two settings flags alone whether remote control is
 * possible. The settings text is first turned into flags, then the sessions are tested one after
 * another until one qualifies. The disabling flag is looked at before any session and outranks
 * them all. No state is kept between calls.
 */
#include "Detection/RemoteAccessDetector.hpp"

#include "Platform/Json.hpp"

#include <algorithm>

namespace velkaro::RemoteAccessDetector {
namespace {

// The prefix test also catches the joined form "--input-format=…", while the two print flags must
// match exactly.
bool interactive(const ClaudeSession& session) {
    return std::ranges::none_of(session.arguments, [](const std::string& argument) {
        return argument == "-p" || argument == "--print" || argument.starts_with("--input-format");
    });
}

bool has(const ClaudeSession& session, std::string_view argument) {
    return std::ranges::find(session.arguments, argument) != session.arguments.end();
}

bool qualifies(const ClaudeSession& session, const ClaudeSettings& settings) {
    // Calling front() on an empty vector is undefined, so a session without arguments gets an
    // empty view, which matches no subcommand.
    const std::string_view first = session.arguments.empty() ? std::string_view{} : session.arguments.front();
    // Tested before the terminal check, so this subcommand counts even without a terminal.
    if (first == "remote-control") return true;
    if (!session.hasTerminal || first == "mcp" || !interactive(session)) return false;
    return settings.atStartup || has(session, "--remote-control") || has(session, "--rc");
}

} // namespace

ClaudeSettings ClaudeSettings::fromJSON(std::string_view data) {
    const auto root = json::parse(data);
    if (!root || !root->is_object()) return {};
    ClaudeSettings settings;
    if (const auto* value = json::member(*root, "remoteControlAtStartup"))
        settings.atStartup = json::asBool(*value).value_or(false);
    if (const auto* value = json::member(*root, "disableRemoteControl"))
        settings.disabled = json::asBool(*value).value_or(false);
    return settings;
}

bool claudeRemoteControl(const std::vector<ClaudeSession>& sessions, const ClaudeSettings& settings) {
    if (settings.disabled) return false;
    return std::ranges::any_of(sessions,
                               [&](const ClaudeSession& session) { return qualifies(session, settings); });
}

} // namespace velkaro::RemoteAccessDetector
