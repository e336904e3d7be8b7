// Hook-state evidence: the state that an agent instance's own hooks recorded, picked among
// the hook state files of its agent processes.
#include "Detection/EvidenceCollector.hpp"
#include "Detection/Hooks/HookEvents.hpp"

#include <string_view>

namespace velkaro {
namespace {

constexpr std::string_view cursorID = "cursor-desktop";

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
