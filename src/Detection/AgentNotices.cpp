/*
 * Turns successive samples of agent states into notices that an agent waits for the user or has
 * finished. Each `update` compares the new readings with the sessions of the previous one and
 * turns changes of state into candidates, which are held back for a quiet time. Candidates are
 * withdrawn when the state changes again, dropped when a notice is not wanted, and otherwise told
 * in groups by `due`. Sessions and candidates live on between calls, so updates must come in time
 * order, and a candidate is only told during a later update. The decisions list explains the
 * outcomes of the latest update alone.
 */
#include "Detection/AgentNotices.hpp"

#include <algorithm>
#include <array>

namespace velkaro {
namespace {

// How long a candidate stays pending at least before it is told.
constexpr double waitingQuiet = 3.0;
constexpr double finishedQuiet = 2.0;
// Candidates within this many seconds of the earliest are told together.
constexpr double groupWindow = 2.0;
// More sessions than this make one notice together; fewer make one notice each.
constexpr std::size_t separateNotices = 2;

bool switchedOn(const AgentNoticeSettings& settings, AgentNoticeKind kind) {
    return kind == AgentNoticeKind::waiting ? settings.waiting : settings.finished;
}

// An unknown owner or an unknown frontmost application counts as not in front, so the notice is
// kept.
bool inFront(const AgentNoticeInput& input, const std::optional<std::int32_t>& ownerPid) {
    return input.settings.onlyWhenAway && input.userActive && ownerPid && input.frontmostPid &&
           *ownerPid == *input.frontmostPid;
}

bool setByRule(const AgentReading& reading) {
    using Kind = VerdictReason::Kind;
    return reading.verdict.reason.kind == Kind::alwaysWorkingByRule ||
           reading.verdict.reason.kind == Kind::ignoredByRule;
}

} // namespace

std::vector<AgentNotice> AgentNoticeReducer::update(const AgentNoticeInput& input, Date now) {
    decisions_.clear();
    // The first update has no earlier state to compare with: its candidates are recorded as seen
    // at launch and never queued.
    const bool wasPrimed = primed_;
    primed_ = true;
    Sessions fresh;

    // The work time is measured up to the moment the end is noticed, so the quiet time that
    // follows is not counted. `failed` is filled in later by `due`.
    const auto finishedFrom = [now](const ProcessIdentity& identity, const Session& old) {
        return AgentNotice::Session{.identity = identity,
                                    .agentID = old.agentID,
                                    .displayName = old.displayName,
                                    .label = old.label,
                                    .ownerPid = old.ownerPid,
                                    .workedFor =
                                        old.workStart ? std::optional(now - *old.workStart) : std::nullopt,
                                    .failed = false};
    };

    for (const AgentReading& reading : input.readings) {
        // A skipped reading does not reach `fresh`, so the loop over the old sessions below
        // handles it like a process that is gone.
        if (setByRule(reading)) continue; // the user's rule decides; no notices
        const ProcessIdentity& identity = reading.identity;
        const auto oldEntry = sessions_.find(identity);
        const Session* old = oldEntry == sessions_.end() ? nullptr : &oldEntry->second;

        // The state of the turn takes precedence over the verdict. Label and owner start from the
        // old session, so a value missing from this input does not erase a known one.
        Session session{.state = reading.turn ? reading.turn->state : reading.verdict.state,
                        .agentID = reading.agentID,
                        .displayName = reading.displayName,
                        .label = old ? old->label : std::nullopt,
                        .ownerPid = old ? old->ownerPid : std::nullopt,
                        .workStart = old ? old->workStart : std::nullopt,
                        .waitTold = false,
                        .failed = reading.turn && reading.turn->failed};
        if (const auto label = input.labels.find(identity); label != input.labels.end())
            session.label = label->second;
        if (const auto owner = input.owners.find(identity); owner != input.owners.end())
            session.ownerPid = owner->second;

        switch (session.state) {
        case ReportedState::working:
            // The start is set once per stretch of work and survives a wait in between, so work, a
            // question and more work count as one stretch.
            if (!session.workStart) session.workStart = workStart(reading, old != nullptr, now);
            // Without a kind both candidates go: resumed work answers a pending question and
            // undoes a pending finish.
            withdraw(identity, std::nullopt, now);
            break;
        case ReportedState::waitingForUser:
            // A wait is offered only on the sample where it begins. If it was dropped then, for
            // instance because its application was in front, it is not offered again while the
            // wait lasts.
            if (old && old->state == ReportedState::waitingForUser) {
                session.waitTold = old->waitTold;
            } else {
                offer(AgentNoticeKind::waiting,
                      {.identity = identity,
                       .agentID = session.agentID,
                       .displayName = session.displayName,
                       .label = session.label,
                       .ownerPid = session.ownerPid,
                       .workedFor = std::nullopt,
                       .failed = false},
                      input, wasPrimed, now);
            }
            break;
        case ReportedState::idle:
            // This runs before the offer below, so a question that ended unseen cannot hold back
            // the finished notice in `due`.
            withdraw(identity, AgentNoticeKind::waiting, now);
            // Going from working to idle is a finish. So is going from waiting to idle if the
            // question was never told and there was work before it; a finish already pending is
            // left alone, as a new offer would restart its quiet time.
            if (old && (old->state == ReportedState::working ||
                        (old->state == ReportedState::waitingForUser && !old->waitTold && old->workStart &&
                         !pending(identity, AgentNoticeKind::finished))))
                offer(AgentNoticeKind::finished, finishedFrom(identity, *old), input, wasPrimed, now);
            // While the finished notice is pending the stretch of work stays open: work that
            // resumes before it is told counts from the first start.
            if (!pending(identity, AgentNoticeKind::finished)) session.workStart.reset();
            break;
        }
        fresh.insert_or_assign(identity, std::move(session));
    }

    for (const auto& [identity, old] : sessions_) {
        if (fresh.contains(identity)) continue;
        // The process is gone (or the user's rule took it over).
        withdraw(identity, AgentNoticeKind::waiting, now);
        // A process that vanishes while working counts as finished; one that vanishes while idle
        // or waiting offers nothing new.
        if (old.state == ReportedState::working)
            offer(AgentNoticeKind::finished, finishedFrom(identity, old), input, wasPrimed, now);
    }

    // The sessions must be replaced before `due`, which reads their labels and failures and marks
    // what was told. `lastUpdate_` changes only now because `workStart` needs the time of the
    // previous sample.
    sessions_ = std::move(fresh);
    lastUpdate_ = now;

    std::erase_if(candidates_, [&](const Candidate& candidate) {
        // A candidate dated after `now` appears when the clock was set back; kept, it would stay
        // pending until the clock caught up. Neither case here leaves a decision.
        return candidate.at > now || !switchedOn(input.settings, candidate.kind);
    });
    // Candidates queued while notices were active are discarded, not kept until notices become
    // active again.
    if (!input.active) {
        for (const Candidate& candidate : candidates_)
            record(candidate, AgentNoticeDecision::Outcome::notActive());
        candidates_.clear();
    }
    // The test in `offer` is repeated because the user may have switched to the application during
    // the quiet time.
    std::erase_if(candidates_, [&](const Candidate& candidate) {
        if (!inFront(input, candidate.session.ownerPid)) return false;
        record(candidate, AgentNoticeDecision::Outcome::inFront());
        return true;
    });
    return due(now);
}

Date AgentNoticeReducer::workStart(const AgentReading& reading, bool seenBefore, Date now) const {
    // A missing start, or one that lies in the future, is replaced by the current sample.
    if (!reading.turn || !reading.turn->since || !(*reading.turn->since <= now)) return now;
    const Date since = *reading.turn->since;
    // A turn that began before an earlier sample that saw the agent counts from that sample.
    if (seenBefore && lastUpdate_) return std::max(*lastUpdate_, since);
    return since;
}

bool AgentNoticeReducer::pending(const ProcessIdentity& identity, AgentNoticeKind kind) const {
    return std::ranges::any_of(candidates_, [&](const Candidate& candidate) {
        return candidate.kind == kind && candidate.session.identity == identity;
    });
}

void AgentNoticeReducer::withdraw(const ProcessIdentity& identity, std::optional<AgentNoticeKind> kind,
                                  Date now) {
    // Each removed candidate leaves a decision with the seconds it had been pending.
    std::erase_if(candidates_, [&](const Candidate& candidate) {
        if (candidate.session.identity != identity || (kind && candidate.kind != *kind)) return false;
        const double after = now - candidate.at;
        // Finished candidates get here only through the call for resumed work, hence "back at
        // work".
        record(candidate, candidate.kind == AgentNoticeKind::finished
                              ? AgentNoticeDecision::Outcome::backAtWork(after)
                              : AgentNoticeDecision::Outcome::waitEnded(after));
        return true;
    });
}

// Queues a candidate or records why it is not wanted. The checks run from general to specific and
// the first that applies gives the outcome; a switched-off kind leaves no decision at all.
void AgentNoticeReducer::offer(AgentNoticeKind kind, AgentNotice::Session session,
                               const AgentNoticeInput& input, bool wasPrimed, Date now) {
    if (!switchedOn(input.settings, kind)) return;
    Candidate candidate{.kind = kind, .session = std::move(session), .at = now};
    if (!wasPrimed) return record(candidate, AgentNoticeDecision::Outcome::atLaunch());
    if (!input.active) return record(candidate, AgentNoticeDecision::Outcome::notActive());
    if (inFront(input, candidate.session.ownerPid))
        return record(candidate, AgentNoticeDecision::Outcome::inFront());
    // Keeps at most one candidate per kind and process. The new one carries a later date, so its
    // quiet time starts over.
    std::erase_if(candidates_, [&](const Candidate& other) {
        return other.kind == kind && other.session.identity == candidate.session.identity;
    });
    candidates_.push_back(std::move(candidate));
}

void AgentNoticeReducer::record(const Candidate& candidate, AgentNoticeDecision::Outcome outcome) {
    decisions_.push_back({.kind = candidate.kind,
                          .pid = candidate.session.identity.pid,
                          .outcome = outcome,
                          .workedFor = candidate.session.workedFor});
}

// Tells at most one group per kind and call; candidates outside the group wait for a later update.
std::vector<AgentNotice> AgentNoticeReducer::due(Date now) {
    std::vector<AgentNotice> notices;
    // Waiting must come first: telling a question removes the same agent's finished candidate
    // before the second round collects it.
    for (const AgentNoticeKind kind : std::array{AgentNoticeKind::waiting, AgentNoticeKind::finished}) {
        const double quiet = kind == AgentNoticeKind::waiting ? waitingQuiet : finishedQuiet;

        std::vector<Candidate> collected;
        for (const Candidate& candidate : candidates_) {
            if (candidate.kind != kind) continue;
            // A finished notice waits for the same agent's pending waiting notice.
            if (kind == AgentNoticeKind::finished &&
                pending(candidate.session.identity, AgentNoticeKind::waiting))
                continue;
            collected.push_back(candidate);
        }
        if (collected.empty()) continue;
        // Candidates with equal dates keep the order in which they were offered.
        std::ranges::stable_sort(collected, {}, &Candidate::at);

        const Date earliest = collected.front().at;
        std::vector<Candidate> group;
        for (const Candidate& candidate : collected)
            if (candidate.at <= earliest + groupWindow) group.push_back(candidate);
        // For finished candidates at 10.0, 11.5 and 12.5 the group is the first two, since 12.5
        // lies beyond 12.0. The latest is 11.5, so they are told from 13.5 on, and the third forms
        // a later group.
        const Date latest = std::ranges::max(group, {}, &Candidate::at).at;
        if (now - latest < quiet) continue; // a newcomer within the window pushes the telling back

        const auto inGroup = [&group](const ProcessIdentity& identity) {
            return std::ranges::any_of(
                group, [&](const Candidate& member) { return member.session.identity == identity; });
        };
        // Taking the group out of the queue keeps the next update from telling it again.
        std::erase_if(candidates_, [&](const Candidate& candidate) {
            return candidate.kind == kind && inGroup(candidate.session.identity);
        });

        for (const Candidate& member : group) {
            const auto session = sessions_.find(member.session.identity);
            // A process that is gone has no session to mark, but its finish is still told from the
            // candidate's own data.
            if (session == sessions_.end()) continue;
            // Telling a finish closes the stretch of work, so later work gets a new start. Telling
            // a question sets `waitTold`, which keeps the step from waiting to idle from offering
            // a finish.
            if (kind == AgentNoticeKind::finished)
                session->second.workStart.reset();
            else
                session->second.waitTold = true;
        }
        if (kind == AgentNoticeKind::waiting) {
            // The question was told; the finished notice before it is not worth a second one.
            std::erase_if(candidates_, [&](const Candidate& candidate) {
                if (candidate.kind != AgentNoticeKind::finished || !inGroup(candidate.session.identity))
                    return false;
                record(candidate, AgentNoticeDecision::Outcome::asksInstead());
                return true;
            });
        }

        std::vector<AgentNotice::Session> told;
        for (const Candidate& member : group) {
            AgentNotice::Session session = member.session;
            const auto current = sessions_.find(session.identity);
            // A label that became known or changed during the quiet time replaces the one stored
            // with the candidate.
            if (current != sessions_.end() && current->second.label) session.label = current->second.label;
            // Whether the turn failed is read at the time of telling; a process that is gone is
            // reported as not failed.
            session.failed =
                kind == AgentNoticeKind::finished && current != sessions_.end() && current->second.failed;
            told.push_back(std::move(session));
            record(member, AgentNoticeDecision::Outcome::told());
        }

        // Three sessions make one notice with three entries; two make two notices with one entry
        // each.
        if (told.size() > separateNotices) {
            notices.push_back({.kind = kind, .sessions = std::move(told)});
        } else {
            for (auto& session : told)
                notices.push_back({.kind = kind, .sessions = {std::move(session)}});
        }
    }
    return notices;
}

} // namespace velkaro
