#pragma once

#include "Detection/Evidence.hpp"
#include "Detection/Readers/CursorTranscriptReader.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkaro {

// The transcript readings of one running Cursor desktop instance, folded with the stop
// times its hooks recorded: working while any chat turn is open, idle once every turn
// written since the process started has ended, nothing when the transcripts do not tell.
// An open turn counts as ended at its session's stop when the turn did not start after the
// stop and the transcript was not written more than 15 s after it.
struct CursorSummary {
    struct Item {
        CursorTranscriptFile file;
        CursorTranscriptTracker::Reading reading;
    };

    int counted = 0;                  // transcripts written since the process started
    int inTurn = 0;                   // counted transcripts whose turn is open
    bool unknown = false;             // some counted transcript has no classifiable line
    std::optional<Date> workingSince; // the earliest known start among the open turns
    std::optional<Date> newestWrite;
    std::optional<Date> newestEnd;
    std::optional<CursorTurnState::Status> newestEndStatus; // absent when that turn was ended by a stop
    std::map<std::string, Date> ends;                       // transcript session id to the end of its turn
    std::optional<std::string> projectSlug;

    // `items` in listing order, newest file first; `stops` by hook session key.
    [[nodiscard]] static CursorSummary make(const std::vector<Item>& items, Date engineStarted,
                                            const std::map<std::string, Date>& stops);
    [[nodiscard]] std::optional<StateReport> report(Date now) const;

    bool operator==(const CursorSummary&) const = default;
};

} // namespace velkaro
