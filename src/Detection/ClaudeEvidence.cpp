// Claude Code evidence: the session file that each session process keeps, the background
// job it may name, and, for a session without a file, the tail of its newest transcript.
#include "Detection/EvidenceCollector.hpp"
#include "Platform/UniqueDir.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <dirent.h>
#include <limits>
#include <sys/stat.h>

namespace velkaro {
namespace {

// A transcript choice is made again after this long.
constexpr double transcriptChoiceLife = 5;

bool isASCIIAlphanumeric(UChar32 scalar) {
    return (scalar >= '0' && scalar <= '9') || (scalar >= 'a' && scalar <= 'z') ||
           (scalar >= 'A' && scalar <= 'Z');
}

} // namespace

bool EvidenceCollector::fillClaude(AgentEvidence& evidence, const AgentInstance& instance,
                                   const Matches& matches, Date now, std::set<std::string>& watched) {
    // The first session process of the instance that has a session file decides, even when
    // the file is of no use.
    struct Found {
        std::string path;
        std::optional<ClaudeSessionState> state;
    };
    std::optional<Found> found;
    for (const ProcessInfoRow& row : instance.rows) {
        const auto match = matches.find(row.pid);
        if (match == matches.end() || match->second.definition->id != "claude" ||
            match->second.role == AgentRole::helper)
            continue; // not a Claude session process
        std::string path = sources_.claudeSessions.path(row.pid).string();
        auto lookup = sessionFiles_.value(path, [&] { return sources_.claudeSessions.state(row.pid, now); });
        if (!lookup) continue; // no session file
        found = Found{std::move(path), std::move(lookup->value)};
        break;
    }

    if (!found) {
        if (instance.role == AgentRole::helperMaybeSession) return false; // a spare process
        fillFromTranscript(evidence, instance, now, watched);
        return true;
    }
    watched.insert(found->path);
    if (!found->state) return true; // unusable: other evidence decides
    ClaudeSessionState& session = *found->state;
    if (instance.role == AgentRole::helperMaybeSession && session.kind == ClaudeSessionState::Kind::spare() &&
        session.state == ReportedState::idle)
        return false; // an idle spare process is no agent session

    session.observedAt = now; // a cached state carries the time of the sample that read it
    evidence.reported = session.report(now);
    if (session.name)
        sessionNames_.insert_or_assign(instance.identity(), *session.name);
    else
        sessionNames_.erase(instance.identity());

    if (session.jobID) {
        // The id comes from the agent's file: only an id the reader accepts names a path,
        // so nothing outside the jobs folder is looked at.
        const auto jobPath = sources_.claudeJobs.path(*session.jobID);
        if (jobPath) {
            const auto job = jobFiles_.value(jobPath->string(),
                                             [&] { return sources_.claudeJobs.state(*session.jobID, now); });
            if (job) {
                watched.insert(jobPath->string());
                if (job->value && job->value->isWorking()) evidence.backgroundJobsWorking = 1;
            }
        }
    }
    return true;
}

void EvidenceCollector::fillFromTranscript(AgentEvidence& evidence, const AgentInstance& instance, Date now,
                                           std::set<std::string>& watched) {
    // The choice, a missing transcript included, is kept for a few seconds.
    auto choice = transcriptChoices_.find(instance.identity());
    if (choice == transcriptChoices_.end() || choice->second.at > now ||
        now - choice->second.at >= transcriptChoiceLife) {
        TranscriptChoice made{.at = now, .path = newestTranscript(instance)};
        choice = transcriptChoices_.insert_or_assign(instance.identity(), std::move(made)).first;
    }
    if (!choice->second.path) return;

    const std::string path = *choice->second.path;
    const auto lookup = transcripts_.value(
        path, [&] { return ClaudeTranscriptReader::parseTail(std::filesystem::path(path)); });
    if (!lookup || !lookup->value) return; // gone, or its tail cannot be read
    watched.insert(path);
    const Date written = lookup->signature.modifiedAt;
    evidence.fileActivityAt = written;

    const ClaudeTranscriptReader::TailParse& parse = *lookup->value;
    if (!parse.lastTurn) {
        evidence.reported.reset();
        return;
    }
    const bool working = parse.turnInProgress;
    std::optional<std::string> detail;
    if (working) detail = *parse.lastTurn == "assistant" ? "running a tool" : "in a turn";
    evidence.reported = StateReport{
        .state = working ? ReportedState::working : ReportedState::idle,
        .since = written,
        .observedAt = now,
        .source = StateReport::Source::claudeTranscript,
        .detail = std::move(detail),
        .turnEnded = false,
        .failed = false,
    };
}

std::optional<std::string> EvidenceCollector::newestTranscript(const AgentInstance& instance) {
    const auto directory = sources_.openFiles->workingDirectory(instance.rootPID);
    if (!directory) return std::nullopt;
    const std::filesystem::path project = sources_.claudeProjects / claudeProjectName(*directory);

    const UniqueDir folder(::opendir(project.c_str()));
    if (!folder) return std::nullopt;
    std::optional<std::string> newest;
    Date newestAt = 0;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (!name.ends_with(".jsonl")) continue;
        const std::string path = (project / name).string();
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const Date modified =
            static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
        if (modified < instance.rootStartTime) continue; // written before this process started
        if (!newest || modified > newestAt) {
            newest = path;
            newestAt = modified;
        }
    }
    return newest;
}

std::string EvidenceCollector::claudeProjectName(std::string_view directory) {
    std::string name;
    name.reserve(directory.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(directory.data());
    const auto length = static_cast<std::int32_t>(
        std::min<std::size_t>(directory.size(), std::numeric_limits<std::int32_t>::max()));
    for (std::int32_t i = 0; i < length;) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, i, length, scalar); // a byte that is not UTF-8 counts as one scalar
        name.push_back(isASCIIAlphanumeric(scalar) ? static_cast<char>(scalar) : '-');
    }
    return name;
}

} // namespace velkaro
