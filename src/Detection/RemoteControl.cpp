// Remote-control detection: whether a running Claude session can be reached from another
// device, from the sessions' command lines and the user's Claude settings.
#include "Detection/EvidenceCollector.hpp"
#include "Platform/FileIO.hpp"

namespace velkaro {
namespace {

// A settings file larger than this is not read; it counts as unreadable.
constexpr std::size_t maxSettingsBytes = 4 << 20;

} // namespace

bool EvidenceCollector::claudeRemoteControl(const std::vector<ProcessInfoRow>& rows, const Matches& matches) {
    std::vector<const ProcessInfoRow*> sessions;
    for (const ProcessInfoRow& row : rows) {
        const auto match = matches.find(row.pid);
        if (match != matches.end() && match->second.definition->id == "claude" &&
            match->second.role == AgentRole::session)
            sessions.push_back(&row);
    }
    if (sessions.empty()) return false; // the settings file is not looked at

    RemoteAccessDetector::ClaudeSettings settings;
    if (sources_.claudeSettings) {
        const std::string path = sources_.claudeSettings->string();
        const auto lookup =
            claudeSettingsFiles_.value(path, [&]() -> std::optional<RemoteAccessDetector::ClaudeSettings> {
                const auto bytes = readSmallFile(path, maxSettingsBytes);
                if (!bytes) return std::nullopt;
                return RemoteAccessDetector::ClaudeSettings::fromJSON(*bytes);
            });
        if (lookup && lookup->value) settings = *lookup->value;
    }

    std::vector<RemoteAccessDetector::ClaudeSession> claudeSessions;
    claudeSessions.reserve(sessions.size());
    for (const ProcessInfoRow* row : sessions)
        claudeSessions.push_back(
            {.arguments = AgentCatalog::command(*row).arguments, .hasTerminal = row->tty != -1});
    return RemoteAccessDetector::claudeRemoteControl(claudeSessions, settings);
}

} // namespace velkaro
