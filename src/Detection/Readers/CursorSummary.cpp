/*
 * Folds the readings of several transcripts into one summary, then turns that summary into a state
 * report. The fold sorts each item into one of four outcomes: skipped as too old, unclassifiable,
 * open turn, or ended turn. The report looks only at the resulting totals, so an open turn
 * outranks an unclassifiable transcript, which in turn blocks an idle report.
 */
#include "Detection/Readers/CursorSummary.hpp"

#include "Detection/Hooks/HookStateFile.hpp"
#include "Detection/VerdictRules.hpp"

namespace velkaro {

CursorSummary CursorSummary::make(const std::vector<Item>& items, Date engineStarted,
                                  const std::map<std::string, Date>& stops) {
    CursorSummary summary;
    std::optional<std::string> firstCounted;
    std::optional<std::string> firstOpen;
    for (const auto& [file, reading] : items) {
        const Date written = reading.signature.modifiedAt;
        if (written < engineStarted) continue; // belongs to an earlier run
        ++summary.counted;
        if (!summary.newestWrite || written > *summary.newestWrite) summary.newestWrite = written;
        if (!firstCounted) firstCounted = file.projectSlug;
        // Still counted, but it yields neither an open turn nor an end, so report cannot conclude
        // idle from the other transcripts alone.
        if (!reading.turn.last) {
            summary.unknown = true;
            continue;
        }

        std::optional<Date> stop;
        // Without a session id no stop can be matched, and an open turn stays open until the
        // transcript itself shows an end.
        if (file.sessionID) {
            if (const auto found = stops.find(HookStateFile::sessionKey(*file.sessionID));
                found != stops.end())
                stop = found->second;
        }
        const auto& line = *reading.turn.last;
        const bool endedByStop =
            line.opensTurn() && stop && CursorApprovalRule::stopEnds(reading.turnSince, written, *stop);
        if (line.opensTurn() && !endedByStop) {
            ++summary.inTurn;
            if (!firstOpen) firstOpen = file.projectSlug;
            if (reading.turnSince && (!summary.workingSince || *reading.turnSince < *summary.workingSince))
                summary.workingSince = reading.turnSince;
            continue;
        }

        // If a stop at 100 is accepted for a transcript written at 105, the turn ends at 100, not
        // 105.
        const Date end = endedByStop ? *stop : written;
        if (!summary.newestEnd || end > *summary.newestEnd) {
            summary.newestEnd = end;
            // An open line carries only the placeholder status `other`, so a turn closed by a stop
            // gets no status.
            summary.newestEndStatus = endedByStop ? std::nullopt : std::optional(line.status);
        }
        if (file.sessionID) summary.ends.insert_or_assign(*file.sessionID, end);
    }
    // With newest-first items, this is the most recently written open chat, or failing that the
    // most recently written counted one.
    summary.projectSlug = firstOpen ? firstOpen : firstCounted;
    return summary;
}

std::optional<StateReport> CursorSummary::report(Date now) const {
    if (inTurn >= 1) {
        return StateReport{
            .state = ReportedState::working,
            .since = workingSince,
            .observedAt = now,
            .source = StateReport::Source::cursorTranscript,
            .detail = "in a turn",
            .turnEnded = false,
            .failed = false,
        };
    }
    // Zero counted transcripts gives no report rather than idle.
    if (counted >= 1 && !unknown) {
        return StateReport{
            .state = ReportedState::idle,
            .since = newestEnd,
            .observedAt = now,
            .source = StateReport::Source::cursorTranscript,
            .detail = std::nullopt,
            .turnEnded = false,
            .failed = newestEndStatus == CursorTurnState::Status::error,
        };
    }
    return std::nullopt;
}

} // namespace velkaro
