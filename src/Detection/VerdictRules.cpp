/*
 * Decides for the agents of one evidence frame whether they are working, waiting or idle, and why.
 * The evidence is first folded into a per-process memory; the verdict and the turn are then read
 * from the evidence and that updated memory together. A user's rule outranks an approval wait,
 * which outranks what the agent states through its hook record or session file, and signs of
 * activity decide when nothing is stated. The memory returned with the readings has to be passed
 * in with the next frame, because delays, caps and ended waits build up across samples.
 */
#include "Detection/VerdictRules.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace velkaro::VerdictRules {
namespace {

using Level = AgentDefinition::Level;
using Confidence = AgentVerdict::Confidence;

// Whole units, truncated toward zero; kept within range so no conversion is undefined.
std::int64_t whole(double value) {
    // NaN and infinities become 0, so an undefined age reads as no time at all. The limit of
    // 9.0e18 lies just below the largest 64-bit integer, about 9.22e18.
    if (!std::isfinite(value)) return 0;
    constexpr double limit = 9.0e18;
    return static_cast<std::int64_t>(std::trunc(std::clamp(value, -limit, limit)));
}

// A missing date loses to a present one; the result is empty only when both are.
std::optional<Date> later(std::optional<Date> a, std::optional<Date> b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

// The hook record's stamp when it is present and does not lie ahead.
std::optional<Date> usableStamp(const AgentEvidence& e, Date now) {
    if (!e.hookState || !e.hookStateAt) return std::nullopt;
    // A stamp slightly ahead of now, within the tolerance, is still accepted, so callers that
    // store it as a past time clamp it to now first.
    if (*e.hookStateAt - now > hookStampTolerance) return std::nullopt;
    return e.hookStateAt;
}

bool hookIs(const AgentEvidence& e, ReportedState state, Date now) {
    return usableStamp(e, now) && *e.hookState == state;
}

// The signs must have held in every sample since approvalSignsSince, because note() clears that
// start as soon as one sample lacks them.
bool approvalDue(const AgentMemory& memory, Date now) {
    return memory.approvalSignsSince && now - *memory.approvalSignsSince >= approvalDelay;
}

// `since` of the last report when it lies after the stamp and not after now: the session
// file is newer than the hook record.
bool reportNewerThanStamp(const AgentMemory& memory, Date stamp, Date now) {
    // A report without a start time can't be ordered against the hook record and so never counts
    // as newer.
    if (!memory.lastReport || !memory.lastReport->since) return false;
    const Date since = *memory.lastReport->since;
    return since > stamp && since <= now;
}

// Expects a rule other than automatic: whatever is not alwaysWorkingWhileOpen ends up as ignored.
AgentVerdict ruleVerdict(AgentRule rule) {
    if (rule == AgentRule::alwaysWorkingWhileOpen)
        return {ReportedState::working, Confidence::reported, VerdictReason::alwaysWorkingByRule()};
    return {ReportedState::idle, Confidence::reported, VerdictReason::ignoredByRule()};
}

// A stated wait or idle state, overruled by running work.
AgentVerdict statedRestVerdict(const AgentEvidence& e, const AgentMemory& memory, ReportedState stated,
                               const DetectionSettings& settings, Date now) {
    // Commands and jobs running in this very sample overrule both a wait and an idle state;
    // commands are named first when both are present.
    if (e.busyChildCommands >= 1)
        return {ReportedState::working, Confidence::inferredStrong,
                VerdictReason::runningCommand(e.busyChildCommands)};
    if (e.backgroundJobsWorking >= 1)
        return {ReportedState::working, Confidence::inferredStrong,
                VerdictReason::backgroundJob(e.backgroundJobsWorking)};
    // A wait returns before the look at recent work, so past activity can overrule only a stated
    // idle state.
    if (stated == ReportedState::waitingForUser)
        return {ReportedState::waitingForUser, Confidence::reported, VerdictReason::asksPermission()};
    // noteHookIdle() fills this time only under an idle hook record of an agent that is not at
    // state level. In the other cases it is empty and the stated idle state stands.
    if (const auto workAt = memory.workAfterHookIdleAt;
        workAt && now - *workAt < settings.releaseAfterActivity) {
        if (e.ownsSleepAssertion)
            return {ReportedState::working, Confidence::inferredStrong, VerdictReason::holdsSleepAssertion()};
        const std::int64_t secondsAgo = whole(now - *workAt);
        // Exact equality is meant: noteHookIdle() and note() store the same fileWrite() result. If
        // a command was seen at 100 and the last write was at 95, the times differ and the reason
        // is workedRecently.
        const bool wasFileWrite = memory.lastFileWriteAt && *memory.lastFileWriteAt == *workAt;
        return {ReportedState::working, Confidence::inferredStrong,
                wasFileWrite ? VerdictReason::writingSessionFile(secondsAgo)
                             : VerdictReason::workedRecently(secondsAgo)};
    }
    return {ReportedState::idle, Confidence::reported, VerdictReason::atPrompt()};
}

// The order of the checks is the order of precedence. The approval check has to precede the stated
// state, because its signs include a transcript that reports work, which would otherwise come out
// as reportsBusy.
AgentVerdict verdict(const AgentEvidence& e, const AgentMemory& memory, const DetectionSettings& settings,
                     Date now) {
    if (const AgentRule rule = settings.rule(e.agentID); rule != AgentRule::automatic)
        return ruleVerdict(rule);
    if (approvalDue(memory, now))
        return {ReportedState::waitingForUser, Confidence::inferredStrong, VerdictReason::awaitsApproval()};
    const auto stated = statedState(e, memory, settings, now);
    if (!stated) return inferredVerdict(e, memory, settings, now);
    if (*stated == ReportedState::working)
        return {ReportedState::working, Confidence::reported, VerdictReason::reportsBusy()};
    return statedRestVerdict(e, memory, *stated, settings, now);
}

} // namespace

// Works on a copy of each agent's memory and leaves the map passed in unchanged. The new map holds
// just the processes of this frame, so the memory of one that is gone is dropped.
Readings readings(const EvidenceFrame& frame, const AgentMemoryMap& memory,
                  const DetectionSettings& settings) {
    const Date now = frame.at;
    Readings result;
    result.readings.reserve(frame.agents.size());
    for (const auto& e : frame.agents) {
        const ProcessIdentity identity = e.identity();
        const auto known = memory.find(identity);
        AgentMemory mem = known == memory.end() ? AgentMemory{} : known->second;
        // The memory must take in this sample before the verdict and the turn read it; otherwise
        // both would lag one sample behind the evidence.
        note(e, mem, settings, now);
        const AgentVerdict agentVerdict = verdict(e, mem, settings, now);
        auto agentTurn = turn(e, mem, settings, now);
        result.readings.push_back({e.agentID, e.displayName, e.level, e.kind, identity, e.hasLiveSession,
                                   agentVerdict, std::move(agentTurn)});
        result.memory.insert_or_assign(identity, std::move(mem));
    }
    return result;
}

// The order of steps matters: the last report is stored before noteHookWait() consults it, the
// hook notes precede statedState(), and the processor time is noted before noteWeakOnly() judges
// it.
void note(const AgentEvidence& e, AgentMemory& mem, const DetectionSettings& settings, Date now) {
    if (!mem.firstSeenAt) mem.firstSeenAt = now;
    if (e.busyChildCommands > 0) mem.lastCommandAt = now;
    if (e.backgroundJobsWorking > 0) mem.lastBackgroundJobAt = now;
    if (e.ownsSleepAssertion) mem.lastAssertionAt = now;
    if (const auto written = fileWrite(e, now)) mem.lastFileWriteAt = later(mem.lastFileWriteAt, written);
    // A sample without a state report leaves the earlier one in place; reportedState() lets it
    // lapse by the time it was last seen.
    if (auto report = stateReport(e)) {
        mem.lastReport = std::move(report);
        mem.lastReportSeenAt = now;
    }
    noteHookWait(e, mem, settings, now);
    noteHookWork(e, mem, now);
    noteHookIdle(e, mem, now);

    // The start of the signs survives from sample to sample. One that lies ahead of now, as after
    // the clock was set back, is replaced by now, since the delay would otherwise be stretched by
    // the difference.
    std::optional<Date> kept = mem.approvalSignsSince;
    if (kept && *kept > now) kept.reset();
    mem.approvalSignsSince =
        CursorApprovalRule::signs(e) ? std::optional<Date>(kept.value_or(now)) : std::nullopt;

    noteCPU(e, mem, now);
    const auto stated = statedState(e, mem, settings, now);
    noteWeakOnly(mem, stated == ReportedState::working, settings, now);
}

// Takes the later of the two sources of write times. A write older than the process belongs to an
// earlier run and is dropped, and one ahead of now is cut to now: with a start at 100 and now at
// 200, 90 gives nothing and 230 gives 200.
std::optional<Date> fileWrite(const AgentEvidence& e, Date now) {
    std::optional<Date> written = e.fileActivityAt;
    if (e.reported && e.reported->source == StateReport::Source::fileActivity)
        written = later(written, e.reported->observedAt);
    if (!written || *written < e.startTime) return std::nullopt;
    return std::min(*written, now);
}

// Reports that merely show file activity feed fileWrite() instead; stored as the last report, they
// would displace a real statement of state.
std::optional<StateReport> stateReport(const AgentEvidence& e) {
    if (!e.reported || e.reported->source == StateReport::Source::fileActivity) return std::nullopt;
    return e.reported;
}

// Remembers by its stamp which hook wait is over. A later wait carries another stamp, so it counts
// again without any reset.
void noteHookWait(const AgentEvidence& e, AgentMemory& mem, const DetectionSettings& settings, Date now) {
    if (!hookIs(e, ReportedState::waitingForUser, now)) {
        mem.endedHookWaitAt.reset();
        return;
    }
    const Date stamp = *e.hookStateAt;
    if (mem.endedHookWaitAt == stamp) return; // the wait stays ended
    if (e.busyChildCommands > 0 || e.backgroundJobsWorking > 0) {
        mem.endedHookWaitAt = stamp;
        return;
    }
    // A report of work alone doesn't end the wait, as it may date from before the question. A
    // write or a report start more than 2 seconds past the stamp is needed too: for a stamp of
    // 100, 101.5 is not enough and 103 is.
    if (reportedState(mem, settings, now) == ReportedState::working) {
        const auto afterStamp = [&](std::optional<Date> date) { return date && *date > stamp + 2; };
        const auto reportSince = mem.lastReport ? mem.lastReport->since : std::nullopt;
        if (afterStamp(e.fileActivityAt) || afterStamp(reportSince)) {
            mem.endedHookWaitAt = stamp;
            return;
        }
    }
    mem.endedHookWaitAt.reset();
}

// Keeps the start of the hook's working state fixed while its stamp is unchanged; statedState()
// measures the limit for stale records from it.
void noteHookWork(const AgentEvidence& e, AgentMemory& mem, Date now) {
    if (!hookIs(e, ReportedState::working, now)) {
        mem.hookWorkAt.reset();
        mem.hookWorkSince.reset();
        return;
    }
    const Date stamp = *e.hookStateAt;
    if (mem.hookWorkAt == stamp) return;
    mem.hookWorkAt = stamp;
    mem.hookWorkSince = std::min(stamp, now);
}

// Collects work seen after the hook said idle, which statedRestVerdict() uses to overrule that
// idle state. A new stamp starts the collection afresh.
void noteHookIdle(const AgentEvidence& e, AgentMemory& mem, Date now) {
    if (e.level == Level::state || !hookIs(e, ReportedState::idle, now)) {
        mem.hookIdleAt.reset();
        mem.workAfterHookIdleAt.reset();
        return;
    }
    const Date stamp = *e.hookStateAt;
    if (mem.hookIdleAt != stamp) {
        mem.hookIdleAt = stamp;
        mem.workAfterHookIdleAt.reset();
    }
    // Work within 10 seconds of the stamp is not held against the idle state. For a stamp of 100,
    // a command seen at 108 is ignored and one seen at 112 counts; a file is judged by its write
    // time, so a write at 105 found at 120 is ignored.
    const Date threshold = stamp + 10;
    if (now > threshold && (e.busyChildCommands > 0 || e.backgroundJobsWorking > 0 || e.ownsSleepAssertion))
        mem.workAfterHookIdleAt = now;
    if (const auto written = fileWrite(e, now); written && *written > threshold)
        mem.workAfterHookIdleAt = later(mem.workAfterHookIdleAt, written);
}

// Freshness runs from when the report was last seen, not from when its state began, so a
// long-lasting state stays valid while it keeps being reported.
std::optional<ReportedState> reportedState(const AgentMemory& mem, const DetectionSettings& settings,
                                           Date now) {
    if (!mem.lastReport || !mem.lastReportSeenAt || now - *mem.lastReportSeenAt > reportFreshness)
        return std::nullopt;
    const StateReport& report = *mem.lastReport;
    if (report.source == StateReport::Source::claudeTranscript && report.state == ReportedState::working) {
        // A transcript turn counts as work only while it is recent.
        if (!report.since || now - *report.since >= settings.releaseAfterActivity) return std::nullopt;
    }
    return report.state;
}

// Weighs the hook record against the last report and yields nothing when neither is usable. It
// reads marks set by noteHookWait() and noteHookWork(), so those must have run for the same
// sample.
std::optional<ReportedState> statedState(const AgentEvidence& e, const AgentMemory& mem,
                                         const DetectionSettings& settings, Date now) {
    const auto rs = reportedState(mem, settings, now);
    const auto stamp = usableStamp(e, now);
    if (!stamp) return rs;
    const ReportedState hook = *e.hookState;
    if (hook == ReportedState::waitingForUser) {
        if (mem.endedHookWaitAt == *stamp) return rs;
        return ReportedState::waitingForUser; // no age limit
    }
    // Checked before the age of the record, so a stop that ended the turn keeps overruling a
    // transcript still showing work even once the record is stale.
    if (CursorApprovalRule::endedByStopHook(e)) return ReportedState::idle;

    const bool stateLevel = e.level == Level::state;
    if (now - *stamp > hookFreshness) { // a stale record
        // Once stale, a hook's working state survives only for agents not at state level and only
        // until staleHookWorkLimit has passed since it began; after that the report decides, if
        // there is one.
        if (hook == ReportedState::working) {
            if (stateLevel) return rs;
            if (mem.hookWorkSince && now - *mem.hookWorkSince < staleHookWorkLimit)
                return ReportedState::working;
            return rs;
        }
        if (stateLevel) return rs;
        return ReportedState::idle;
    }
    if (hook == ReportedState::working) {
        if (!stateLevel || e.hookStateBySession) return ReportedState::working;
        // The session file went idle after the hook said working.
        if (rs == ReportedState::idle && reportNewerThanStamp(mem, *stamp, now)) return ReportedState::idle;
        return ReportedState::working;
    }
    // Under a fresh idle record a report of work wins, but a reported wait doesn't: it comes out
    // as idle.
    return rs == ReportedState::working ? ReportedState::working : ReportedState::idle;
}

// Describes the agent's own turn, so it is absent under a user's rule and, unlike the verdict,
// isn't derived from commands or processor time.
std::optional<AgentTurn> turn(const AgentEvidence& e, const AgentMemory& mem,
                              const DetectionSettings& settings, Date now) {
    if (settings.rule(e.agentID) != AgentRule::automatic) return std::nullopt;
    if (approvalDue(mem, now)) return AgentTurn{ReportedState::waitingForUser, std::nullopt, false};

    const auto rs = reportedState(mem, settings, now);
    const auto stamp = usableStamp(e, now);
    auto stated = statedState(e, mem, settings, now);
    // Nothing is stated, yet a hook record may be present though stale. Its working state still
    // makes a turn for agents not at state level, and its idle state does for any level; a wait
    // that was ended gives none.
    if (!stated) {
        if (!stamp) return std::nullopt;
        if (*e.hookState == ReportedState::working && e.level != Level::state)
            return AgentTurn{ReportedState::working, std::nullopt, false};
        if (*e.hookState == ReportedState::idle) return AgentTurn{ReportedState::idle, std::nullopt, false};
        return std::nullopt;
    }

    // The report may supply details only if it agrees with the stated state, or if it is newer
    // than a hook record not kept by session. With a working hook at 100 and a report of idle
    // since 150, an agent not at state level gets an idle turn although statedState() says
    // working.
    std::optional<StateReport> report = rs == stated ? mem.lastReport : std::nullopt;
    if (!report && !e.hookStateBySession && mem.lastReport && rs && e.hookStateAt &&
        reportNewerThanStamp(mem, *e.hookStateAt, now)) {
        report = mem.lastReport; // the session file is newer than the hook record
        stated = rs;
    }
    switch (*stated) {
    case ReportedState::idle: {
        const bool failed = mem.lastReport && mem.lastReport->failed && rs == ReportedState::idle;
        return AgentTurn{ReportedState::idle, std::nullopt, failed};
    }
    case ReportedState::waitingForUser:
        return AgentTurn{ReportedState::waitingForUser, std::nullopt, false};
    case ReportedState::working:
        break;
    }
    // A report marked as ended closes the turn even though the stated state is working.
    if (report && report->turnEnded) return AgentTurn{ReportedState::idle, std::nullopt, false};
    std::optional<Date> since;
    // A start time is passed on only from these sources; with another one the turn shows as
    // working without a start.
    if (report && (report->source == StateReport::Source::claudeSessionFile ||
                   report->source == StateReport::Source::codexRollout ||
                   report->source == StateReport::Source::cursorTranscript))
        since = report->since;
    return AgentTurn{ReportedState::working, since, false};
}

// Samples without a positive interval or with an undefined processor time are skipped, as they
// would spoil the shares. Pruning bounds the list and also removes samples left ahead of now by a
// clock set back.
void noteCPU(const AgentEvidence& e, AgentMemory& mem, Date now) {
    if (e.sampleInterval > 0 && std::isfinite(e.subtreeCPUSeconds))
        mem.cpuSamples.push_back({now, e.subtreeCPUSeconds, e.sampleInterval});
    std::erase_if(mem.cpuSamples, [now](const AgentMemory::CPUSample& sample) {
        return now - sample.at >= cpuWindow || sample.at > now;
    });
    if (hasSteadyCPU(mem.cpuSamples, now)) mem.lastCPUAt = now;
}

// Sorts samples by age into buckets and compares processor time with measured time in each. Two
// samples of 1 s and 0 s, each over 5 s, give a share of 1 / 10 = 0.1. Buckets without samples are
// not busy.
bool hasSteadyCPU(const std::vector<AgentMemory::CPUSample>& samples, Date now) {
    constexpr std::size_t bucketCount = 6;
    std::array<double, bucketCount> cpu{};
    std::array<double, bucketCount> interval{};
    for (const auto& sample : samples) {
        const double age = now - sample.at;
        if (!(age >= 0 && age < cpuWindow)) continue; // negative, too old or undefined
        const auto bucket = static_cast<std::size_t>(std::floor(age / cpuBucket));
        if (bucket >= bucketCount) continue;
        cpu[bucket] += sample.cpuSeconds;
        interval[bucket] += sample.interval;
    }
    int busy = 0;
    for (std::size_t k = 0; k < bucketCount; ++k)
        if (interval[k] > 0 && cpu[k] / interval[k] >= busyCPUShare) ++busy;
    // At least three of the six buckets must be busy, not necessarily adjacent ones, so a single
    // short burst doesn't pass.
    return busy > 2;
}

// Tracks how long processor use has been the only sign of work. Stated work or a recent strong
// sign clears the count; once the cap is reached, weakCapped stays set until such a clearing.
void noteWeakOnly(AgentMemory& mem, bool statesWork, const DetectionSettings& settings, Date now) {
    const double rel = settings.releaseAfterActivity;
    const double cap = settings.weakEvidenceCap;
    const auto clear = [&] {
        mem.weakOnlySince.reset();
        mem.weakCapped = false;
    };
    if (statesWork) return clear();
    if (const auto strong = mem.lastStrongAt(); strong && now - *strong < rel) return clear();
    if (mem.lastCPUAt && now - *mem.lastCPUAt < rel) {
        if (!mem.weakOnlySince) mem.weakOnlySince = now;
        if (now - *mem.weakOnlySince >= cap) mem.weakCapped = true;
        return;
    }
    // Keeps both the start and the capped mark. With a cap of 600 and a release time of 120, use
    // that was capped, stopped at 700 and resumed at 1000 is still capped, as the gap is only 300.
    if (mem.lastCPUAt && now - *mem.lastCPUAt < cap) return; // a pause shorter than the cap
    clear();
}

// Used when nothing is stated. Strong signs come first, then processor use, and otherwise the
// agent is idle.
AgentVerdict inferredVerdict(const AgentEvidence& e, const AgentMemory& mem,
                             const DetectionSettings& settings, Date now) {
    const double rel = settings.releaseAfterActivity;
    const auto strong = mem.lastStrongAt();
    if (strong && now - *strong < rel) {
        VerdictReason reason;
        // Signs present in this sample are named before past ones; the age of the last strong sign
        // is given only when none is present now.
        if (e.busyChildCommands >= 1)
            reason = VerdictReason::runningCommand(e.busyChildCommands);
        else if (e.backgroundJobsWorking >= 1)
            reason = VerdictReason::backgroundJob(e.backgroundJobsWorking);
        else if (e.ownsSleepAssertion)
            reason = VerdictReason::holdsSleepAssertion();
        else if (mem.lastFileWriteAt == strong)
            reason = VerdictReason::writingSessionFile(whole(now - *strong));
        else
            reason = VerdictReason::workedRecently(whole(now - *strong));
        return {ReportedState::working, Confidence::inferredStrong, reason};
    }
    if (mem.lastCPUAt && now - *mem.lastCPUAt < rel) {
        if (!mem.weakCapped)
            return {ReportedState::working, Confidence::inferredWeak, VerdictReason::cpuActivity()};
        // The number is the configured cap, not the time elapsed: a cap of 600 seconds gives 10
        // however long the use has lasted.
        return {ReportedState::idle, Confidence::inferredWeak,
                VerdictReason::onlyWeakSigns(whole(settings.weakEvidenceCap / 60))};
    }
    // Without any sign the count runs from when the process was first seen. Minutes are truncated:
    // a last sign at 1000 and now at 1330 give 5.5, hence 5.
    const Date lastSign = later(strong, mem.lastCPUAt).value_or(mem.firstSeenAt.value_or(now));
    return {ReportedState::idle, Confidence::inferredWeak,
            VerdictReason::noActivity(whole((now - lastSign) / 60))};
}

} // namespace velkaro::VerdictRules

namespace velkaro::CursorApprovalRule {
namespace {

bool isCursor(const AgentEvidence& e) {
    return e.agentID == agentID;
}

// Looks at this sample's report and not at the remembered one, so a sample without a report
// interrupts the approval signs.
bool transcriptWorking(const AgentEvidence& e) {
    return e.reported && e.reported->source == StateReport::Source::cursorTranscript &&
           e.reported->state == ReportedState::working;
}

} // namespace

// An idle hook record ends a turn the transcript still shows as working, provided no child command
// runs and no sleep assertion is held. The transcriptWorking() check also guarantees that the
// report read in the last line exists.
bool endedByStopHook(const AgentEvidence& e) {
    if (!isCursor(e) || e.hookStateBySession) return false;
    if (e.hookState != ReportedState::idle || !e.hookStateAt) return false;
    if (!transcriptWorking(e) || e.ownsSleepAssertion || e.childCommands != 0) return false;
    return stopEnds(e.reported->since, e.fileActivityAt, *e.hookStateAt);
}

// A last write up to stopTolerance after the stop still belongs to the ended turn; a later one
// means work went on. With neither time known, the stop counts.
bool stopEnds(std::optional<Date> turnSince, std::optional<Date> lastWrite, Date stop) {
    if (turnSince && *turnSince > stop) return false; // the turn began after the stop
    if (lastWrite) return *lastWrite - stop <= stopTolerance;
    return true;
}

// A turn shown as working with no child command and no sleep assertion suggests a pending
// approval. It is only a sign: note() times it and approvalDue() applies the delay.
bool signs(const AgentEvidence& e) {
    if (!isCursor(e) || !e.reported || endedByStopHook(e)) return false;
    return transcriptWorking(e) && e.childCommands == 0 && !e.ownsSleepAssertion;
}

} // namespace velkaro::CursorApprovalRule
