#pragma once

#include "Detection/ProcessInfo.hpp"
#include "Detection/ReportedState.hpp"
#include "Detection/Verdict.hpp"
#include "Platform/Clocks.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace velkaro {

class UserDefaults;

// What a notice tells: an agent waits for the user, or it finished its work.
enum class AgentNoticeKind { waiting, finished };

// The user's three notice switches.
struct AgentNoticeSettings {
    static constexpr std::string_view waitingKey = "AgentNotices.waiting";
    static constexpr std::string_view finishedKey = "AgentNotices.finished";
    static constexpr std::string_view onlyWhenAwayKey = "AgentNotices.onlyWhenAway";

    bool waiting = true;      // notify when an agent waits for the user
    bool finished = false;    // notify when an agent finishes
    bool onlyWhenAway = true; // hold a notice back while the user is active in the agent's application

    // Each key that holds a Bool is taken; anything else (absent, another type) gives the
    // switch's default.
    [[nodiscard]] static AgentNoticeSettings load(const UserDefaults& defaults);
    // Writes all three keys as Bools.
    void save(UserDefaults& defaults) const;

    bool operator==(const AgentNoticeSettings&) const = default;
};

// Everything the reducer is given for one sample.
struct AgentNoticeInput {
    std::vector<AgentReading> readings{};                       // in the sample's order
    std::unordered_map<ProcessIdentity, std::string> labels{};  // known session names
    std::unordered_map<ProcessIdentity, std::int32_t> owners{}; // pid (positive) of the app an agent runs in
    std::optional<std::int32_t> frontmostPid{};                 // only while `onlyWhenAway` is on
    bool userActive = false; // last keyboard or mouse input under 10 s ago; only while `onlyWhenAway` is on
    AgentNoticeSettings settings{};
    bool active = false; // keeping awake is switched on and not paused
};

// One notice to post.
struct AgentNotice {
    // One agent process in a notice.
    struct Session {
        ProcessIdentity identity{};
        std::string agentID{}; // the catalog id
        std::string displayName{};
        std::optional<std::string> label{};
        std::optional<std::int32_t> ownerPid{};
        std::optional<double> workedFor{}; // seconds, finished notices only
        bool failed = false;               // the last turn ended in an error

        bool operator==(const Session&) const = default;
        // Prints "AgentNotice.Session" only: the label and names stay out of logs and test output.
        friend std::ostream& operator<<(std::ostream& out, const Session&) {
            return out << "AgentNotice.Session";
        }
    };

    AgentNoticeKind kind = AgentNoticeKind::waiting;
    std::vector<Session> sessions{}; // never empty

    bool operator==(const AgentNotice&) const = default;
};

// One decision of the reducer about one notice of one agent process.
struct AgentNoticeDecision {
    struct Outcome {
        enum class Kind {
            backAtWork,  // a pending finished notice withdrawn: the agent works again; `after` it was pending
            waitEnded,   // a pending waiting notice withdrawn: the wait is over; `after` it was pending
            told,        // handed out for posting
            atLaunch,    // seen in the reducer's first update: the agent was in that state already
            notActive,   // keeping awake was off or paused
            inFront,     // the user was at the agent's application
            asksInstead, // a pending finished notice dropped: a waiting one of the same agent was told
        };
        Kind kind = Kind::told;
        double after = 0; // seconds; only for `backAtWork` and `waitEnded`

        [[nodiscard]] static Outcome backAtWork(double after) { return {Kind::backAtWork, after}; }
        [[nodiscard]] static Outcome waitEnded(double after) { return {Kind::waitEnded, after}; }
        [[nodiscard]] static Outcome told() { return {Kind::told, 0}; }
        [[nodiscard]] static Outcome atLaunch() { return {Kind::atLaunch, 0}; }
        [[nodiscard]] static Outcome notActive() { return {Kind::notActive, 0}; }
        [[nodiscard]] static Outcome inFront() { return {Kind::inFront, 0}; }
        [[nodiscard]] static Outcome asksInstead() { return {Kind::asksInstead, 0}; }

        bool operator==(const Outcome&) const = default;
    };

    AgentNoticeKind kind = AgentNoticeKind::waiting;
    std::int32_t pid = 0;
    Outcome outcome{};
    std::optional<double> workedFor{}; // the work time a finished notice carried

    // The line logged for the decision: "finished fired pid 812 after 4500 s",
    // "waiting skipped pid 812: the wait ended after 1.6 s".
    [[nodiscard]] std::string logLine() const;

    bool operator==(const AgentNoticeDecision&) const = default;
};

// Turns the agents' state changes, sample by sample, into "waiting" and "finished" notices.
// A change becomes a pending candidate first; candidates wait out a quiet time (3 s for
// waiting, 2 s for finished) so that an agent back at work at once is not announced, and
// candidates that arise within 2 s of each other are told together. Only decides: wording,
// posting and logging are the caller's. Used on one thread.
class AgentNoticeReducer {
  public:
    // Folds one sample into the memory and returns the notices due at `now` (the sample's
    // time), waiting ones first. The first update after construction only learns: what it
    // would tell is recorded as `atLaunch`.
    [[nodiscard]] std::vector<AgentNotice> update(const AgentNoticeInput& input, Date now);

    // The decisions of the last update, in the order taken.
    [[nodiscard]] const std::vector<AgentNoticeDecision>& decisions() const { return decisions_; }

  private:
    struct Session {
        ReportedState state = ReportedState::idle;
        std::string agentID{};
        std::string displayName{};
        std::optional<std::string> label{};
        std::optional<std::int32_t> ownerPid{};
        std::optional<Date> workStart{}; // start of the current stretch of work
        bool waitTold = false;           // a waiting notice for the current wait was told
        bool failed = false;             // the last turn ended in an error
    };
    struct Candidate {
        AgentNoticeKind kind = AgentNoticeKind::waiting;
        AgentNotice::Session session{};
        Date at = 0; // when it became pending
    };
    // Ordered by identity, so that processes that vanish together are handled in a fixed order.
    using Sessions = std::map<ProcessIdentity, Session>;

    [[nodiscard]] Date workStart(const AgentReading& reading, bool seenBefore, Date now) const;
    [[nodiscard]] bool pending(const ProcessIdentity& identity, AgentNoticeKind kind) const;
    void withdraw(const ProcessIdentity& identity, std::optional<AgentNoticeKind> kind, Date now);
    void offer(AgentNoticeKind kind, AgentNotice::Session session, const AgentNoticeInput& input,
               bool wasPrimed, Date now);
    void record(const Candidate& candidate, AgentNoticeDecision::Outcome outcome);
    [[nodiscard]] std::vector<AgentNotice> due(Date now);

    std::vector<AgentNoticeDecision> decisions_{};
    Sessions sessions_;
    std::vector<Candidate> candidates_{}; // at most one per process and kind, in the order offered
    bool primed_ = false;
    std::optional<Date> lastUpdate_{};
};

} // namespace velkaro
