// Hook-state evidence: the state that an agent instance's own hooks recorded, picked among
// the hook state files of its agent processes.
#include "Detection/EvidenceCollector.hpp"
#include "Detection/Hooks/HookEvents.hpp"
#include "Detection/Readers/UUIDText.hpp"

#include <string_view>

namespace velkaro {
namespace {

constexpr std::string_view cursorID = "cursor-desktop";

// The session id at the end of a rollout's name ("rollout-<time>-<id>.jsonl"); nothing when
// the name does not end in one.
std::optional<std::string_view> rolloutSessionID(std::string_view path) {
    constexpr std::string_view suffix = ".jsonl";
    constexpr std::size_t idLength = 36;
    if (!path.ends_with(suffix)) return std::nullopt;
    path.remove_suffix(suffix.size());
    if (path.size() < idLength) return std::nullopt;
    const std::string_view id = path.substr(path.size() - idLength);
    if (!isUUIDText(id)) return std::nullopt;
    return id;
}

} // namespace

void EvidenceCollector::noteHooks(const AgentInstance& instance, const Matches& matches,
                                  const HookStates& states, Date now, AgentEvidence& evidence,
                                  std::set<std::string>& watched) const {
    if (states.empty()) return;
    const std::string& id = instance.definition->id;
    const auto hookAgent = HookEvents::hookAgent(id);
    if (!hookAgent) return; // the agent has no hooks
    const bool cursor = id == cursorID;

    struct Candidate {
        ReportedState state;
        Date at;
        const std::string* path;
    };
    std::vector<Candidate> candidates;
    for (const ProcessInfoRow& row : instance.rows) {
        const auto found = states.find(row.pid);
        if (found == states.end() || found->second.agent != *hookAgent) continue;
        // The hook command records its events for agent processes, never for helpers.
        const auto match = matches.find(row.pid);
        if (match == matches.end() || match->second.definition->id != id ||
            match->second.role == AgentRole::helper)
            continue;
        const HookStateReader::State& state = found->second;
        Candidate candidate{state.state, state.at, &state.path};
        if (cursor) {
            // A session that the transcripts saw end after its last hook event counts as idle from that end.
            if (const auto summary = state.file.summary(now, hookFreshness, hookWorkingLimit, cursorEnds_)) {
                candidate.state = summary->state;
                candidate.at = summary->at;
            }
        }
        candidates.push_back(candidate);
    }
    // Codex runs its hooks inside its managed app server, so their events are filed under
    // the server's pid, keyed by session: a client takes its own session's, named by the
    // session id at the end of its rollout's name.
    if (id == "codex" && instance.role != AgentRole::engine) {
        if (const auto rollouts = sessionRollouts_.find(instance.identity()); rollouts != sessionRollouts_.end()) {
            for (const auto& [pid, state] : states) {
                const auto match = matches.find(pid);
                if (state.agent != *hookAgent || match == matches.end() ||
                    match->second.definition->id != id || match->second.role != AgentRole::engine)
                    continue;
                for (const std::string& path : rollouts->second) {
                    const auto sessionID = rolloutSessionID(path);
                    if (!sessionID) continue;
                    const auto session = state.file.sessions.find(HookStateFile::sessionKey(sessionID));
                    if (session == state.file.sessions.end()) continue;
                    HookStateFile own = state.file;
                    own.sessions = {*session};
                    if (const auto summary = own.summary(now, hookFreshness, hookWorkingLimit, {}))
                        candidates.push_back(Candidate{summary->state, summary->at, &state.path});
                }
            }
        }
    }
    if (candidates.empty()) return;

    const Candidate* newest = &candidates.front();
    for (const Candidate& candidate : candidates) {
        watched.insert(*candidate.path);
        if (candidate.at > newest->at) newest = &candidate;
    }
    evidence.hookState = newest->state;
    evidence.hookStateAt = newest->at;
    evidence.hookStateBySession = cursor;
}

} // namespace velkaro
