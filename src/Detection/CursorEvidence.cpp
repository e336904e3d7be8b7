// Cursor evidence: the agent transcripts written since the application started, folded
// with the turn ends its hooks recorded.
#include "Detection/EvidenceCollector.hpp"
#include "Detection/Hooks/HookEvents.hpp"
#include "Detection/Readers/CursorSummary.hpp"

namespace velkaro {
namespace {

// The transcript listing is reused this long; transcripts older than a day are not listed.
constexpr double listingLife = 5;
constexpr double listedAge = 86'400;
// The application counts as having a live session this long after a transcript write.
constexpr double liveWindow = 3600;

void keepLater(std::map<std::string, Date>& times, const std::string& key, Date at) {
    const auto [found, inserted] = times.try_emplace(key, at);
    if (!inserted && at > found->second) found->second = at;
}

} // namespace

void EvidenceCollector::fillCursor(AgentEvidence& evidence, const AgentInstance& instance, Date now,
                                   std::set<std::string>& watched) {
    if (!cursorListing_ || now - cursorListing_->at >= listingLife || cursorListing_->at > now)
        cursorListing_ =
            CursorListing{.at = now, .files = sources_.cursorTranscripts.recentFiles(listedAge, now)};

    const Date started = instance.rootStartTime;
    std::vector<CursorSummary::Item> items;
    for (const CursorTranscriptFile& file : cursorListing_->files) {
        if (file.lastWrite < started) continue; // written by an earlier run
        const std::string path = file.url.string();
        auto reading = cursorTails_.read(path);
        if (!reading) continue; // gone
        watched.insert(path);
        items.push_back({file, std::move(*reading)});
    }

    // The stops the hooks of the instance's processes recorded, the later per session.
    std::map<std::string, Date> stops;
    if (const auto hookAgent = HookEvents::hookAgent(instance.definition->id)) {
        for (const ProcessInfoRow& row : instance.rows) {
            const auto state = sampleHookStates_.find(row.pid);
            if (state == sampleHookStates_.end() || state->second.agent != *hookAgent) continue;
            for (const auto& [key, at] : state->second.file.stops(now))
                keepLater(stops, key, at);
        }
    }

    const CursorSummary summary = CursorSummary::make(items, started, stops);
    evidence.reported = summary.report(now);

    // The turn ends, by hook session key, for the hook step of this instance.
    cursorEnds_.clear();
    for (const auto& [sessionID, at] : summary.ends)
        keepLater(cursorEnds_, HookStateFile::sessionKey(sessionID), at);

    evidence.fileActivityAt = summary.newestWrite;
    evidence.hasLiveSession =
        summary.inTurn >= 1 || (summary.newestWrite && now - *summary.newestWrite <= liveWindow);

    const auto label =
        summary.projectSlug ? CursorTranscriptReader::label(*summary.projectSlug) : std::nullopt;
    if (label)
        sessionNames_.insert_or_assign(instance.identity(), *label);
    else
        sessionNames_.erase(instance.identity());
}

} // namespace velkaro
