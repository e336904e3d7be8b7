// Codex evidence: each running Codex instance tied to its rollout files, by the files its
// session processes hold open or else by its working folder, and the turn markers of those
// files read through the rollout tracker.
#include "Detection/EvidenceCollector.hpp"
#include "Detection/FileSignature.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

namespace velkaro {
namespace {

// The day-folder listing is reused this long.
constexpr double listingLife = 60;
constexpr int listedDays = 2;
// A desktop application counts as having a live session this long after a rollout write.
constexpr double liveWindow = 3600;

bool isRolloutPath(std::string_view path) {
    if (!path.ends_with(".jsonl")) return false;
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.starts_with("rollout-");
}

// The path with its symbolic links resolved; the path as it is when that fails.
std::string resolved(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

} // namespace

std::map<ProcessIdentity, std::vector<std::string>>
EvidenceCollector::codexSessionRollouts(const std::vector<AgentInstance>& instances, const Matches& matches,
                                        Date now) {
    std::map<ProcessIdentity, std::vector<std::string>> result;
    std::vector<const AgentInstance*> codex;
    for (const AgentInstance& instance : instances)
        if (codexIDs.contains(instance.definition->id) && instance.role != AgentRole::engine)
            codex.push_back(&instance);
    if (codex.empty()) return result;

    // First the rollouts the session processes hold open.
    std::set<std::string> claimed; // resolved paths
    struct Unmatched {
        const AgentInstance* instance;
        std::string folder;
    };
    std::vector<Unmatched> unmatched;
    for (const AgentInstance* instance : codex) {
        std::set<std::string> open;
        for (const ProcessInfoRow& row : instance->rows) {
            const auto match = matches.find(row.pid);
            if (match == matches.end() || match->second.definition->id != instance->definition->id ||
                match->second.role != AgentRole::session)
                continue;
            const auto paths = sources_.openFiles->openFilePaths(row.pid);
            if (!paths) continue; // cannot be listed
            for (const std::string& path : *paths)
                if (isRolloutPath(path)) open.insert(resolved(path));
        }
        std::erase_if(open, [&](const std::string& path) { return claimed.contains(path); });
        if (!open.empty()) {
            claimed.insert(open.begin(), open.end());
            result.emplace(instance->identity(), std::vector<std::string>(open.begin(), open.end()));
            continue;
        }
        const auto folder = sources_.openFiles->workingDirectory(instance->rootPID);
        if (!folder || folder->empty()) continue;
        unmatched.push_back({instance, resolved(*folder)});
    }
    if (unmatched.empty()) return result;

    // Then, by working folder, the newest rollout of that folder written since the process
    // started, for processes that are alone in their folder. Candidates are first the
    // rollouts Codex's managed app server holds open (it runs the turns of every client and
    // opens a session's rollout at its first turn), then the day folders' listing.
    std::vector<CodexRolloutFile> candidates;
    for (const auto& [pid, match] : matches) {
        if (!match.definition || match.definition->id != "codex" || match.role != AgentRole::engine) continue;
        const auto paths = sources_.openFiles->openFilePaths(pid);
        if (!paths) continue;
        for (const std::string& path : *paths) {
            if (!isRolloutPath(path)) continue;
            const auto signature = FileSignature::of(path);
            if (!signature) continue;
            candidates.push_back({.url = path, .sessionID = std::nullopt, .lastWrite = signature->modifiedAt,
                                  .size = 0});
        }
    }
    std::ranges::stable_sort(candidates, std::ranges::greater{}, &CodexRolloutFile::lastWrite);
    if (!rolloutListing_ || now - rolloutListing_->at >= listingLife || rolloutListing_->at > now) {
        rolloutListing_ =
            RolloutListing{.at = now, .files = sources_.codexRollouts.filesOfLastDays(listedDays, now)};
        std::set<std::string> listed;
        for (const CodexRolloutFile& file : rolloutListing_->files)
            listed.insert(file.url.string());
        std::erase_if(rolloutCwds_, [&](const auto& entry) { return !listed.contains(entry.first); });
    }
    std::map<std::string, int> sharing;
    for (const Unmatched& item : unmatched)
        ++sharing[item.folder];

    candidates.insert(candidates.end(), rolloutListing_->files.begin(), rolloutListing_->files.end());

    for (const Unmatched& item : unmatched) {
        if (sharing[item.folder] > 1) continue; // which rollout is whose cannot be told
        for (const CodexRolloutFile& file : candidates) {
            if (file.lastWrite < item.instance->rootStartTime) continue; // older than the process
            const std::string path = file.url.string();
            auto cwd = rolloutCwds_.find(path);
            if (cwd == rolloutCwds_.end()) {
                const auto written = CodexRolloutReader::sessionCwd(file.url);
                if (!written) continue; // tried again next time
                cwd = rolloutCwds_.insert_or_assign(path, resolved(*written)).first;
            }
            if (cwd->second != item.folder) continue;
            std::string real = resolved(path);
            if (claimed.contains(real)) continue;
            result.emplace(item.instance->identity(), std::vector<std::string>{path});
            claimed.insert(std::move(real));
            break;
        }
    }
    return result;
}

void EvidenceCollector::fillCodex(AgentEvidence& evidence, const AgentInstance& instance,
                                  const Matches& matches, Date now, std::set<std::string>& watched) {
    std::vector<std::string> paths;
    if (instance.role == AgentRole::engine) {
        // An app server run as a managed daemon: the rollouts it holds open, as they are.
        std::set<std::string> open;
        bool listed = false;
        for (const ProcessInfoRow& row : instance.rows) {
            const auto match = matches.find(row.pid);
            if (match == matches.end() || match->second.role != AgentRole::engine) continue;
            const auto files = sources_.openFiles->openFilePaths(row.pid);
            if (!files) continue;
            listed = true;
            for (const std::string& path : *files)
                if (isRolloutPath(path)) open.insert(path);
        }
        if (!listed) return; // nothing known
        paths.assign(open.begin(), open.end());
    } else if (const auto found = sessionRollouts_.find(instance.identity());
               found != sessionRollouts_.end()) {
        paths = found->second;
    }

    std::optional<Date> newestWrite;
    std::optional<Date> newestMarker;
    std::optional<Date> workingSince;
    bool searching = false;
    bool markerSeen = false;
    bool inTurn = false;
    for (const std::string& path : paths) {
        const auto reading = rolloutTails_.read(path);
        if (!reading) continue; // gone
        watched.insert(path);
        const Date written = reading->signature.modifiedAt;
        if (!newestWrite || written > *newestWrite) newestWrite = written;
        if (!reading->resolved) {
            searching = true;
            continue;
        }
        const CodexTurnState& turn = reading->turn;
        if (!turn.lastMarker) continue;
        markerSeen = true;
        if (turn.markerAt && (!newestMarker || *turn.markerAt > *newestMarker)) newestMarker = turn.markerAt;
        // A turn left open in a file not written since before the process started is over.
        if (turn.turnInProgress && written >= instance.rootStartTime) {
            if (!inTurn) workingSince = turn.markerAt;
            inTurn = true;
        }
    }

    evidence.fileActivityAt = newestWrite;
    if (inTurn) {
        evidence.reported = StateReport{.state = ReportedState::working,
                                        .since = workingSince,
                                        .observedAt = now,
                                        .source = StateReport::Source::codexRollout,
                                        .detail = "in a turn",
                                        .turnEnded = false,
                                        .failed = false};
    } else if (!searching && (instance.role == AgentRole::engine || markerSeen)) {
        evidence.reported = StateReport{.state = ReportedState::idle,
                                        .since = newestMarker,
                                        .observedAt = now,
                                        .source = StateReport::Source::codexRollout,
                                        .detail = std::nullopt,
                                        .turnEnded = false,
                                        .failed = false};
    }
    if (instance.definition->kind == AgentDefinition::Kind::desktop)
        evidence.hasLiveSession = inTurn || (newestWrite && now - *newestWrite <= liveWindow);
}

} // namespace velkaro
