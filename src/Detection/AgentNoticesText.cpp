/*
 * Turns the reducer's decisions into log lines, notification wording and a short history. A round
 * starts in announceNotices, which gives each notice to AgentNoticeText::content and stores the
 * resulting id in an AgentNoticeHistory entry marked as sending. A later call to delivered with
 * that same id settles the entry, so the id ties a posting to its outcome. The rest converts to
 * and from storage: the three switches go through UserDefaults, and the agent a notification
 * points at goes through JSON and back.
 */
#include "Detection/AgentNoticesText.hpp"

#include "Detection/HumaneDuration.hpp"
#include "Detection/SleepOutlook.hpp"
#include "Platform/Defaults.hpp"
#include "Platform/Log.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace velkaro {
namespace {

// The function-local static is built on first use, so no other static initializer can meet a
// logger that is not yet constructed.
const Logger& noticesLog() {
    static const Logger logger("Notices");
    return logger;
}

// A number as a whole decimal without a cast: rounded half away from zero or truncated
// before, so "%.0f" prints it exactly; -0 prints as 0.
std::string wholeDecimal(double value) {
    // The largest finite double has 309 digits before the point, so 400 bytes hold it with sign
    // and terminator, and snprintf does not truncate.
    char buffer[400];
    // Adding 0.0 turns a negative zero into a positive one: std::round(-0.3) gives -0, which would
    // otherwise print as "-0".
    std::snprintf(buffer, sizeof buffer, "%.0f", value + 0.0);
    return buffer;
}

// Rounds while printing, so callers pass the raw seconds: 1.625 prints as "1.6".
std::string oneDecimal(double value) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

std::string_view kindWord(AgentNoticeKind kind) {
    return kind == AgentNoticeKind::waiting ? "waiting" : "finished";
}

// The owner every session shares, absent included; absent when they differ.
std::optional<std::int32_t> sharedOwner(const std::vector<AgentNotice::Session>& sessions) {
    if (sessions.empty()) return std::nullopt;
    const auto owner = sessions.front().ownerPid;
    // Compares the optionals themselves, so a session with an unknown owner differs from one with
    // a known owner: {812, absent} gives absent, not 812.
    for (const auto& session : sessions)
        if (session.ownerPid != owner) return std::nullopt;
    return owner;
}

// A missing member, a value that is not an integer and one outside 32 bits all give an empty
// result. The range is tested on the wider number first, because the cast alone would turn
// 4294967297 into 1, the pid of another process.
std::optional<std::int32_t> pid32(const json::Json* value) {
    if (!value) return std::nullopt;
    const auto number = json::asInt(*value);
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*number);
}

} // namespace

AgentNoticeSettings AgentNoticeSettings::load(const UserDefaults& defaults) {
    // A default-constructed value supplies the fallbacks, so the defaults stay defined in one
    // place, the member initializers.
    const AgentNoticeSettings fallback;
    return {.waiting = defaults.boolean(waitingKey).value_or(fallback.waiting),
            .finished = defaults.boolean(finishedKey).value_or(fallback.finished),
            .onlyWhenAway = defaults.boolean(onlyWhenAwayKey).value_or(fallback.onlyWhenAway)};
}

void AgentNoticeSettings::save(UserDefaults& defaults) const {
    defaults.setBool(waitingKey, waiting);
    defaults.setBool(finishedKey, finished);
    defaults.setBool(onlyWhenAwayKey, onlyWhenAway);
}

std::string AgentNoticeDecision::logLine() const {
    const std::string pidText = std::to_string(pid);
    std::string line(kindWord(kind));
    using Kind = Outcome::Kind;
    switch (outcome.kind) {
    case Kind::told:
        line += " fired pid " + pidText;
        // Rounds to the nearest second, so 4499.6 gives "after 4500 s"; without a work time the
        // line ends at the pid.
        if (workedFor) line += " after " + wholeDecimal(std::round(*workedFor)) + " s";
        return line;
    case Kind::backAtWork:
        return line + " skipped pid " + pidText + ": working again after " + oneDecimal(outcome.after) + " s";
    case Kind::waitEnded:
        return line + " skipped pid " + pidText + ": the wait ended after " + oneDecimal(outcome.after) +
               " s";
    case Kind::atLaunch:
        return line + " skipped pid " + pidText + ": it waited already at launch";
    case Kind::notActive:
        return line + " skipped pid " + pidText + ": agent zumbrel is off or paused";
    case Kind::inFront:
        return line + " skipped pid " + pidText + ": front app is its app";
    case Kind::asksInstead:
        // Leaves the switch for the return below it, which also gives the function a result for a
        // kind outside the enumerators.
        break;
    }
    return line + " skipped pid " + pidText + ": it asks a question, and that was told";
}

AgentNoticeContent AgentNoticeText::content(const AgentNotice& notice, const SleepOutlook& outlook,
                                            Date now) {
    const bool waiting = notice.kind == AgentNoticeKind::waiting;
    const std::string kind(kindWord(notice.kind));
    // Milliseconds keep two rounds within the same second apart: 1000.25 gives "1000250".
    const std::string stamp = wholeDecimal(std::round(now * 1000));
    const std::optional<std::string> outlookPhrase =
        waiting ? outlook.sentence() : std::optional<std::string>();

    AgentNoticeContent content;
    content.ownerPid = sharedOwner(notice.sessions);
    content.sound = true;
    if (notice.sessions.size() == 1) {
        const AgentNotice::Session& session = notice.sessions.front();
        // The start time joins the pid because the system reuses pids. Truncated to whole seconds,
        // pid 812 started at 1000.75 gives "812-1000", so a finished notice at 4500.25 has the key
        // "finished-812-1000" and the id "finished-812-1000-4500250".
        const std::string agentKey =
            std::to_string(session.identity.pid) + "-" + wholeDecimal(std::trunc(session.identity.startTime));
        content.id = kind + "-" + agentKey + "-" + stamp;
        content.key = kind + "-" + agentKey;
        content.thread = "agent-" + session.agentID;
        content.subtitle = session.label;
        content.agent = session.identity;
        if (waiting) {
            content.title = session.displayName + " is waiting for you";
            content.body = outlookPhrase;
        } else {
            content.title = session.displayName + (session.failed ? " stopped with an error" : " finished");
            // The body stays absent when the work time is unknown or HumaneDuration::units returns
            // nothing for it.
            if (session.workedFor)
                if (auto duration = HumaneDuration::units(*session.workedFor))
                    content.body = "After " + *duration;
        }
        return content;
    }

    // A group names no single process, so agent and subtitle stay absent, and a finished group has
    // no body either. The key depends on the kind alone, so later groups of that kind share it
    // whichever agents they hold.
    const std::string count = std::to_string(notice.sessions.size());
    content.id = "agents-" + kind + "-" + stamp;
    content.key = "agents-" + kind;
    content.thread = "agents";
    content.title = count + (waiting ? " agents are waiting for you" : " agents finished");
    if (waiting) content.body = outlookPhrase;
    return content;
}

json::Json AgentNoticeTarget::userInfo() const {
    json::Json info = json::Json::object();
    info["agentPid"] = static_cast<std::int64_t>(agent.pid);
    info["agentStart"] = agent.startTime;
    // An unknown owner is left out rather than written as a placeholder; fromUserInfo reads the
    // missing member back as unknown, so the round trip keeps the value.
    if (ownerPid) info["ownerPid"] = static_cast<std::int64_t>(*ownerPid);
    return info;
}

std::optional<AgentNoticeTarget> AgentNoticeTarget::fromUserInfo(const json::Json& userInfo) {
    const auto pid = pid32(json::member(userInfo, "agentPid"));
    const json::Json* start = json::member(userInfo, "agentStart");
    const auto startTime = start ? json::asDouble(*start) : std::nullopt;
    if (!pid || !startTime) return std::nullopt;
    return AgentNoticeTarget{.agent = {*pid, *startTime},
                             .ownerPid = pid32(json::member(userInfo, "ownerPid"))};
}

// Returns views of string literals, which stay valid after the Result is gone.
std::string_view AgentNoticeHistory::Result::text() const {
    switch (kind) {
    case Kind::sent:
        switch (delivery) {
        case AgentNoticeDelivery::delivered:
            return "Delivered";
        case AgentNoticeDelivery::noBanner:
            return "Delivered without a banner: banners are off in your desktop's notification settings";
        case AgentNoticeDelivery::notAllowed:
            return "Not shown: no notification server answered";
        case AgentNoticeDelivery::failed:
            return "Not shown: the notification server did not take it";
        }
        break;
    case Kind::sending:
        return "Sending";
    case Kind::inFront:
        return "Not sent: you were in the agent's app";
    case Kind::notActive:
        return "Not sent: agent zumbrel was off or paused";
    }
    return "Sending";
}

void AgentNoticeHistory::addSkipped(const std::vector<AgentNoticeDecision>& decisions, Date at) {
    for (const AgentNoticeDecision& decision : decisions) {
        using Kind = AgentNoticeDecision::Outcome::Kind;
        if (decision.outcome.kind != Kind::notActive && decision.outcome.kind != Kind::inFront) continue;
        // Counts up before use, so the first id is "skipped-1". The number does not go back when
        // old entries drop out, which keeps a later id from repeating one still listed.
        ++count;
        entries.insert(
            entries.begin(),
            {.id = "skipped-" + std::to_string(count),
             .at = at,
             .title = decision.kind == AgentNoticeKind::waiting ? "An agent started to wait for you"
                                                                : "An agent finished",
             .result = decision.outcome.kind == Kind::notActive ? Result::notActive() : Result::inFront()});
        // Trimming after each insertion at the front drops the oldest entry: with five held, the
        // sixth pushes out the last.
        if (entries.size() > capacity) entries.resize(capacity);
    }
}

void AgentNoticeHistory::addSending(const AgentNoticeContent& content, Date at) {
    entries.insert(entries.begin(),
                   {.id = content.id, .at = at, .title = content.title, .result = Result::sending()});
    if (entries.size() > capacity) entries.resize(capacity);
}

// The outcome may come after newer entries have pushed this one out of the list; the loop then
// finds no match and the outcome is dropped.
void AgentNoticeHistory::delivered(std::string_view id, AgentNoticeDelivery delivery) {
    for (Entry& entry : entries) {
        if (entry.id != id) continue;
        entry.result = Result::sent(delivery);
        return;
    }
}

std::vector<AgentNoticeContent> announceNotices(AgentNoticeReducer& reducer, const AgentNoticeInput& input,
                                                const SleepOutlook& outlook, Date now,
                                                AgentNoticeHistory& history) {
    // Must run before decisions() is read, since that returns the decisions of the latest update.
    const std::vector<AgentNotice> notices = reducer.update(input, now);
    for (const AgentNoticeDecision& decision : reducer.decisions())
        noticesLog().info(decision.logLine());
    // Goes before the postings are added, so this round's sending entries stand above its skipped
    // ones and are the last to be trimmed.
    history.addSkipped(reducer.decisions(), now);

    std::vector<AgentNoticeContent> posts;
    for (const AgentNotice& notice : notices) {
        if (notice.kind == AgentNoticeKind::waiting) noticesLog().info(outlook.logLine());
        AgentNoticeContent content = AgentNoticeText::content(notice, outlook, now);
        history.addSending(content, now);
        // The move comes after addSending, which still reads the id and title from content.
        posts.push_back(std::move(content));
    }
    return posts;
}

} // namespace velkaro
