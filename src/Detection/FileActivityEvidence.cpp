// Evidence of agents that keep their sessions in database files: the files' sizes and
// modification times compared between samples, never their contents.
#include "Detection/EvidenceCollector.hpp"

namespace velkaro {
namespace {

// A desktop application counts as having a live session this long after a data-file write.
constexpr double liveWindow = 3600;

} // namespace

FileActivity EvidenceCollector::pollActivity(const std::string& agentID,
                                             const FileActivityReader::Target& target) {
    // A kept reader keeps the target it was made with.
    auto reader =
        activityReaders_.try_emplace(agentID, FileActivityReader{.target = target, .previous = {}}).first;
    std::vector<FileSnapshot> current = FileActivityReader::snapshot(reader->second.target);
    FileActivity activity = FileActivityReader::activity(reader->second.previous, current);
    reader->second.previous = std::move(current);
    return activity;
}

void EvidenceCollector::noteFileActivity(const AgentDefinition& definition,
                                         const FileActivityReader::Target& target, Date now,
                                         std::map<std::string, FileActivity>& polled,
                                         AgentEvidence& evidence) {
    // A second instance of the same agent reuses the first one's poll.
    auto activity = polled.find(definition.id);
    if (activity == polled.end())
        activity = polled.emplace(definition.id, pollActivity(definition.id, target)).first;
    const FileActivity& seen = activity->second;

    if (!seen.changedPaths.empty()) {
        evidence.reported = StateReport{.state = ReportedState::working,
                                        .since = std::nullopt,
                                        .observedAt = now,
                                        .source = StateReport::Source::fileActivity,
                                        .detail = "writing session files",
                                        .turnEnded = false,
                                        .failed = false};
    }
    evidence.fileActivityAt = seen.newestModification;
    evidence.hasLiveSession = definition.kind == AgentDefinition::Kind::desktop && seen.newestModification &&
                              now - *seen.newestModification <= liveWindow;
}

} // namespace velkaro
