/*
 * Turns one PanelInput snapshot and the current time into the texts, rows and actions of the panel
 * and the status item. For the whole panel, state settles the pose and title, then the agent
 * groups, then the bar, attention, sleep and battery parts. Groups arise in steps that build on
 * each other: readings are collected per agent, built into one group each, sorted by rank and
 * time, given distinctions, and split into shown and folded ones. The pose with its override comes
 * from statusPose, which the title, the mascot and the spoken label share so that they agree. No
 * state is kept between calls.
 */
#include "UI/Panel/Model/MenuModel.hpp"

#include "Detection/HumaneDuration.hpp"
#include "Detection/SleepOutlook.hpp"
#include "Platform/Text.hpp"
#include "Power/SafetyMonitor.hpp"
#include "UI/Panel/Model/MenuBarLook.hpp"
#include "UI/Panel/Model/PanelText.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <utility>

namespace velkaro {
namespace {

constexpr std::string_view dotSeparator = " \u00B7 ";
constexpr std::size_t idleLinesShown = 6; // session lines of an idle-only agent
// With 5 such groups all 5 show; with 6, 4 show and 2 fold, so the folded row never stands for a
// single group.
constexpr std::size_t idleGroupsKept = 5; // idle groups that all stay in view
constexpr std::size_t idleGroupsFolded = 4; // idle groups in view once there are more

// The pointer leads into the snapshot's own map and is good only as long as input lives. Null
// means the clock has no entry for this process.
const StateClock::Entry* clockEntry(const PanelInput& input, const AgentReading& reading) {
    const auto found = input.clock.entries.find(reading.identity);
    return found == input.clock.entries.end() ? nullptr : &found->second;
}

std::optional<Date> clockSince(const PanelInput& input, const AgentReading& reading) {
    const StateClock::Entry* entry = clockEntry(input, reading);
    if (!entry) return std::nullopt;
    return entry->since;
}

// Serves the snapshot's several maps keyed by process. The result points into the map, so the map
// must outlive it; an absent key gives null.
template <class Map> const typename Map::mapped_type* lookup(const Map& map, const ProcessIdentity& identity) {
    const auto found = map.find(identity);
    return found == map.end() ? nullptr : &found->second;
}

// An entry without an earlier state compares unequal to working, so a session first seen idle does
// not count as finished.
bool finishedWorking(const PanelInput& input, const AgentReading& reading) {
    const StateClock::Entry* entry = clockEntry(input, reading);
    return entry && entry->before == ReportedState::working;
}

// The difference is not clamped: a start later than now gives negative seconds.
std::optional<double> secondsSince(std::optional<Date> since, Date now) {
    if (!since) return std::nullopt;
    return now - *since;
}

// An idle session with the time it went idle: its clock's, or earlier when the verdict
// says how many minutes nothing happened.
struct IdleSession {
    AgentReading reading;
    std::optional<Date> since;
};

// Feeds both the order of idle sessions and the duration in their lines. The verdict is consulted
// only for noActivity with a positive count of minutes; otherwise the clock alone decides, and may
// give nothing.
std::optional<Date> idleSince(const AgentReading& reading, const PanelInput& input, Date now) {
    const std::optional<Date> since = clockSince(input, reading);
    const VerdictReason& reason = reading.verdict.reason;
    if (reason.kind != VerdictReason::Kind::noActivity || reason.number <= 0) return since;
    // With now at 10000 and 5 quiet minutes this is 9700. A clock entry at 9900 then yields 9700,
    // while one at 9500 is already earlier and stays.
    const Date quiet = now - 60.0 * static_cast<double>(reason.number);
    return since ? std::min(*since, quiet) : quiet;
}

// Keeps the input order, which later decides between sessions with equal times.
std::vector<AgentReading> withState(const std::vector<AgentReading>& readings, ReportedState state) {
    std::vector<AgentReading> kept;
    for (const AgentReading& reading : readings)
        if (reading.verdict.state == state) kept.push_back(reading);
    return kept;
}

// Sorts by `before` and then by input position, so the result does not depend on the
// sort algorithm.
template <class T, class Before> std::vector<T> sortedStably(const std::vector<T>& items, Before before) {
    // Positions are sorted instead of items, so the original position is at hand as the last
    // criterion and each item is copied just once.
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // Asking both ways finds equal items without needing an equality operator. Keys 5, 3, 5 in
        // ascending order give the positions 1, 0, 2.
        if (before(items[a], items[b])) return true;
        if (before(items[b], items[a])) return false;
        return a < b;
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const std::size_t i : order) sorted.push_back(items[i]);
    return sorted;
}

// Stand in for unknown times. Descending sorts use the past and ascending ones the future, so in
// both directions an unknown time comes last.
constexpr double distantPast = -std::numeric_limits<double>::infinity();
constexpr double distantFuture = std::numeric_limits<double>::infinity();

// A sort time, `missing` for none and for a date that is not a number (which would make
// the order inconsistent and the sort undefined).
double sortTime(std::optional<Date> date, double missing) {
    return date && !std::isnan(*date) ? *date : missing;
}

// The "count:" prefix keeps this id apart from session lines, whose ids begin with a process id.
// The line stands for several sessions, so it has no target to go to.
PanelChild summaryChild(const std::string& agentID, std::string text) {
    return PanelChild{.id = "count:" + agentID, .label = text, .detail = std::nullopt, .hint = text, .goTo = std::nullopt};
}

std::string idleSessions(int count) {
    return HumaneDuration::counted(count, "idle session");
}

// Covers the stops that attention words as a charge to recover to; heat has a text of its own
// there.
bool isBatteryStop(const HoldHeadline& headline) {
    const std::optional<SafetyStop> stop = headline.stop();
    return stop && (stop->kind() == SafetyStop::Kind::batteryLow || stop->kind() == SafetyStop::Kind::weakCharger);
}

} // namespace

HeroPose MenuModel::pose(const HoldHeadline& headline) {
    using K = HoldHeadline::Kind;
    switch (headline.kind()) {
    case K::working: {
        // The subject may be absent or may not be a Many, and both count as the small case. A Many
        // of 2 gives awake(2), one of 3 or more gives awake(3).
        const HoldSubject* subject = headline.subject();
        const auto* many = subject ? std::get_if<HoldSubject::Many>(&subject->who) : nullptr;
        return HeroPose::awake(many && many->count > 2 ? 3 : 2);
    }
    case K::waitingHeld:
        return HeroPose::attentive();
    case K::finishedRecently:
    case K::open:
    case K::alwaysOn:
    case K::remoteAccess:
        return HeroPose::awake(2);
    case K::reachable:
        return HeroPose::reachable();
    case K::idle:
    case K::waitingReleased:
    case K::noAgents:
        return HeroPose::asleep();
    case K::safetyStop: {
        // A stop that is missing or not about heat takes the battery pose, so weakCharger shares
        // it with batteryLow.
        const std::optional<SafetyStop> stop = headline.stop();
        const bool hot = stop && stop->kind() == SafetyStop::Kind::tooHot;
        return HeroPose::safetyStop(hot ? HeroPose::SafetyKind::heat : HeroPose::SafetyKind::battery);
    }
    case K::paused:
        return HeroPose::paused();
    case K::switchedOff:
        return HeroPose::off();
    }
    // Reached only by a value outside the enumerators handled above. The switch has no default,
    // which lets compilers warn when a new kind lacks a case.
    return HeroPose::asleep();
}

PanelState MenuModel::state(const PanelInput& input, Date now) {
    PanelState state;
    const HoldHeadline& headline = input.decision.headline;
    state.pose = statusPose(input);
    // The branches below go from the most specific to the general. A left-on flag and an unkept
    // hold can occur together, and then the flag's title wins. During a safety stop the pose is
    // not helperOff, so the headline keeps describing the stop unless a hold is unkept.
    if (state.pose.kind() == HeroPose::Kind::helperOff && input.flagLeftOn) {
        state.title = "Your computer cannot sleep";
        state.subtitle = "The helper of agent zumbrel was turned off on this computer";
    } else if (holdUnkept(input)) {
        // No lock holds the computer: the title says it can sleep, the subtitle what the
        // agents do, never how long a hold that nothing keeps would last.
        PanelText::Headline texts = PanelText::headline(agentsHeadline(input), SleepOutlook{}, now, input.calendar,
                                                        input.locale, /*lockFailed=*/true);
        state.title = std::move(texts.title);
        state.subtitle = std::move(texts.subtitle);
    } else {
        // The outlook is worked out only here, where the headline can be taken at its word; the
        // unkept branch passes an empty one instead.
        const SleepOutlook outlook = SleepOutlook::of(input.decision, input.macSleep, now);
        PanelText::Headline texts =
            PanelText::headline(headline, outlook, now, input.calendar, input.locale, /*lockFailed=*/false);
        state.title = std::move(texts.title);
        state.subtitle = std::move(texts.subtitle);
    }

    // Both lists are moved out of a local result, which must not be read afterwards.
    Groups listed = groups(input, now);
    state.groups = std::move(listed.inView);
    state.moreIdle = std::move(listed.moreIdle);

    PanelBar bottom = bar(input);
    state.attention = attention(input);
    state.sleepNote = sleepNote(input);
    state.battery = battery(input);

    // The invitation promises to keep the computer awake, so it is withheld while the pose is
    // helperOff even though no agent runs.
    const bool invitation = headline.kind() == HoldHeadline::Kind::noAgents &&
                            state.pose.kind() != HeroPose::Kind::helperOff;
    // Depends on the list and not on the headline: a headline such as alwaysOn with no agents
    // gives "No agent is open" and no action.
    if (input.decision.perAgent.empty()) {
        state.emptyText = invitation ? "Start an agent and agent zumbrel keeps your computer awake while it works"
                                     : "No agent is open";
        if (invitation) state.emptyAction = PanelAction::agentNotListed();
    }

    state.pausedLabel = std::move(bottom.pausedLabel);
    state.reachableLabel = std::move(bottom.reachableLabel);
    state.reachableActions = std::move(bottom.reachableActions);
    state.reachableCost = std::move(bottom.reachableCost);
    state.menuBarAccessibilityLabel = menuBarAccessibilityLabel(input);
    return state;
}

// ---- Agent groups and session rows

std::optional<MenuModel::Built::Rank> MenuModel::Built::rankFromRaw(int raw) {
    // The bounds have to move together with the enumerators of Rank; a rank added without widening
    // them would be refused here.
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<Rank>(raw);
}

MenuModel::Groups MenuModel::groups(const PanelInput& input, Date now) {
    std::vector<AgentReading> all;
    // The map iterates by agent id, so the order of first appearance is kept separately. It
    // becomes the tie-break when two groups have the same rank and time.
    std::vector<std::string> order;
    std::map<std::string, std::vector<AgentReading>> byAgent;
    for (const AgentHold& hold : input.decision.perAgent) {
        const AgentReading& reading = hold.reading;
        all.push_back(reading);
        auto& readings = byAgent[reading.agentID];
        // An empty list means this agent is met for the first time. The test has to come before
        // the push, or no agent would enter the order.
        if (readings.empty()) order.push_back(reading.agentID);
        readings.push_back(reading);
    }
    // Needs the readings of all agents at once, since whether a name clashes depends on the other
    // agents. Each id in order has a name here, so the at call below finds it.
    const auto names = groupNames(all);

    std::vector<Built> unsorted;
    for (const std::string& agentID : order) unsorted.push_back(built(byAgent[agentID], names.at(agentID), input, now));

    // Idle groups run from the most recently idle to the longest idle, the others from the oldest
    // time on. Idle since 900 comes before idle since 500, but working since 500 comes before
    // working since 900.
    const std::vector<Built> sorted = sortedStably(unsorted, [](const Built& a, const Built& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.rank == Built::Rank::idle) return sortTime(a.since, distantPast) > sortTime(b.since, distantPast);
        return sortTime(a.since, distantFuture) < sortTime(b.since, distantFuture);
    });
    // Runs before the split, so rows that would read alike are told apart even when one of them is
    // folded away.
    std::vector<PanelGroup> everyGroup = distinguished(sorted, input);

    std::size_t active = 0;
    for (const PanelGroup& group : everyGroup)
        if (group.working + group.waiting > 0) ++active;
    // Includes ignored groups, which have no active session and so can be folded like idle ones.
    const std::size_t rest = everyGroup.size() - active;
    const std::size_t shownIdle = rest > idleGroupsKept ? idleGroupsFolded : rest;

    Groups result;
    // A single cut is enough because waiting and working ranks sort first, which puts the active
    // groups at the front. With 2 active and 7 other groups the cut is at 6: 6 stay in view and 3
    // fold.
    const auto split = everyGroup.begin() + static_cast<std::ptrdiff_t>(active + shownIdle);
    result.inView.assign(everyGroup.begin(), split);
    result.moreIdle.assign(split, everyGroup.end());
    return result;
}

std::unordered_map<std::string, std::string> MenuModel::groupNames(const std::vector<AgentReading>& readings) {
    // Collected in a pass of its own, because a desktop agent may come before the command-line
    // agent whose name it shares.
    std::vector<std::string> commandLine;
    for (const AgentReading& reading : readings)
        if (reading.kind == AgentDefinition::Kind::cli) commandLine.push_back(reading.displayName);
    std::unordered_map<std::string, std::string> names;
    for (const AgentReading& reading : readings) {
        const bool clash = reading.kind == AgentDefinition::Kind::desktop &&
                           std::find(commandLine.begin(), commandLine.end(), reading.displayName) != commandLine.end();
        // Several readings of one agent write the same key, and the last one decides the name.
        names.insert_or_assign(reading.agentID, clash ? reading.displayName + " app" : reading.displayName);
    }
    return names;
}

std::vector<AgentReading> MenuModel::longestFirst(const std::vector<AgentReading>& readings,
                                                  const StateClock& clock) {
    const auto since = [&](const AgentReading& reading) {
        const auto found = clock.entries.find(reading.identity);
        // Ascending start times mean longest held first: a session since 100 comes before one
        // since 400.
        return sortTime(found == clock.entries.end() ? std::nullopt : std::optional(found->second.since), distantFuture);
    };
    return sortedStably(readings, [&](const AgentReading& a, const AgentReading& b) { return since(a) < since(b); });
}

std::string MenuModel::activeDetail(const AgentReading& reading, const PanelInput& input, Date now) {
    const StateClock::Entry* entry = clockEntry(input, reading);
    const std::optional<double> seconds = entry ? std::optional<double>(now - entry->since) : std::nullopt;
    // An entry with an earlier state means the clock saw the change into the present one. Without
    // it the session was already in this state when first seen, and the text function is told so.
    const bool startSeen = entry && entry->before.has_value();
    // Everything that is not working gets the waiting text, so callers pass active readings only
    // and idle ones take PanelText::idle.
    if (reading.verdict.state == ReportedState::working)
        return PanelText::working(reading.verdict.reason, seconds, startSeen);
    return PanelText::waiting(seconds, startSeen);
}

std::string MenuModel::identityText(const ProcessIdentity& identity) {
    // Fixed form, never exponent form ("1700000000", not "1.7e+09"); the longest is the
    // smallest subnormal's, "0." and 324 digits.
    char buffer[400];
    // Without a precision to_chars writes the shortest digits that read back to the same double,
    // so two different finite start times never share a text.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, identity.startTime, std::chars_format::fixed);
    std::string start = error == std::errc() ? std::string(buffer, end) : std::string("nan");
    // Only signs and digits means a whole number, so "1700000000" becomes "1700000000.0". A point,
    // or the letters of "inf" and "nan", keeps the text as it is.
    const bool whole = start.find_first_not_of("-0123456789") == std::string::npos;
    if (whole) start += ".0";
    return std::to_string(identity.pid) + ":" + start;
}

std::string MenuModel::startTimeText(const ProcessIdentity& identity, const PanelInput& input) {
    return "since " + PanelText::time(identity.startTime, input.calendar, input.locale);
}

PanelChild MenuModel::child(const AgentReading& reading, std::string label, const PanelInput& input,
                            std::optional<std::string> detail) {
    // The session's label comes first when one is known; the verdict's reason is always added, so
    // the hint has at least one part.
    std::vector<std::string> hint;
    if (const std::string* session = lookup(input.labels, reading.identity)) hint.push_back(*session);
    hint.push_back(reading.verdict.reason.text());
    std::optional<PanelAction> goTo;
    // Without a known host the line has no action.
    if (const std::string* host = lookup(input.hosts, reading.identity))
        goTo = PanelAction::goToAgent(reading.identity, *host);
    return PanelChild{.id = identityText(reading.identity),
                      .label = std::move(label),
                      .detail = std::move(detail),
                      .hint = joined(hint, dotSeparator),
                      .goTo = std::move(goTo)};
}

std::vector<std::string> MenuModel::childLabels(const std::vector<AgentReading>& readings, const PanelInput& input) {
    // First pass: the plain label of each reading, from the most telling source that exists. A
    // hint may be present with neither name nor terminal, so each field is tested separately.
    std::vector<std::string> bases;
    for (const AgentReading& reading : readings) {
        const SessionHint* hint = lookup(input.hints, reading.identity);
        if (hint && hint->name)
            bases.push_back(*hint->name);
        else if (const std::string* label = lookup(input.labels, reading.identity))
            bases.push_back(*label);
        else if (hint && hint->terminal)
            bases.push_back(*hint->terminal);
        else
            bases.push_back(startTimeText(reading.identity, input));
    }

    // Labels are changed in a copy while comparisons stay on the bases. Otherwise the first of two
    // equal labels would get its suffix and the second would no longer look like a duplicate.
    std::vector<std::string> labels = bases;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        std::vector<std::size_t> same;
        for (std::size_t j = 0; j < readings.size(); ++j)
            if (bases[j] == bases[i]) same.push_back(j);
        if (same.size() < 2) continue; // a label of its own

        const SessionHint* hint = lookup(input.hints, readings[i].identity);
        std::optional<std::string> terminal = hint ? hint->terminal : std::nullopt;
        // A terminal helps only when no other session of the same base has it and the base is not
        // that terminal already. Two "api" sessions in "left" and "right" become "api · left" and
        // "api · right"; both in "left" take their start times.
        if (terminal) {
            int count = 0;
            for (const std::size_t j : same) {
                const SessionHint* other = lookup(input.hints, readings[j].identity);
                if (other && other->terminal == terminal) ++count;
            }
            if (count != 1 || *terminal == bases[i]) terminal.reset();
        }
        const std::string distinguisher = terminal ? *terminal : startTimeText(readings[i].identity, input);
        // A base that already is the start time is left alone, so the same text is not written
        // twice in one label.
        if (distinguisher != bases[i]) labels[i] = bases[i] + std::string(dotSeparator) + distinguisher;
    }
    return labels;
}

MenuModel::Built MenuModel::built(const std::vector<AgentReading>& readings, const std::string& name,
                                  const PanelInput& input, Date now) {
    // Reading the front needs a non-empty list. The agent's id, its rule and the ignored test
    // below are taken from this reading.
    const AgentReading& first = readings.front();
    const std::vector<AgentReading> waiting = longestFirst(withState(readings, ReportedState::waitingForUser), input.clock);
    const std::vector<AgentReading> working = longestFirst(withState(readings, ReportedState::working), input.clock);

    std::vector<IdleSession> idleUnsorted;
    for (const AgentReading& reading : readings)
        if (reading.verdict.state == ReportedState::idle)
            idleUnsorted.push_back({reading, idleSince(reading, input, now)});
    // The session that went idle last leads, and those with unknown times end the list. The front
    // therefore gives the group's sort time.
    const std::vector<IdleSession> idle = sortedStably(idleUnsorted, [](const IdleSession& a, const IdleSession& b) {
        return sortTime(a.since, distantPast) > sortTime(b.since, distantPast);
    });

    Built result;
    PanelGroup& group = result.group;
    group.header.id = first.agentID;
    group.header.agentID = first.agentID;
    group.header.name = name;
    group.header.state = PanelRow::State::idle;
    group.working = static_cast<int>(working.size());
    group.waiting = static_cast<int>(waiting.size());
    group.idle = static_cast<int>(idle.size());
    group.rule = input.settings.rule(first.agentID);

    // One waiting session outweighs any number of working ones, for the group's state as well as
    // its place. The time is that of the session longest in the deciding state.
    if (!waiting.empty()) {
        result.rank = Built::Rank::waiting;
        group.header.state = PanelRow::State::waiting;
        result.since = clockSince(input, waiting.front());
    } else if (!working.empty()) {
        result.rank = Built::Rank::working;
        group.header.state = PanelRow::State::working;
        result.since = clockSince(input, working.front());
    } else {
        result.rank = Built::Rank::idle;
        result.since = idle.empty() ? std::nullopt : idle.front().since;
    }

    const bool single = readings.size() == 1;
    // The header leads to a session only when there is just one; with several, each session line
    // carries its own action.
    if (single) {
        if (const std::string* host = lookup(input.hosts, first.identity))
            group.header.goTo = PanelAction::goToAgent(first.identity, *host);
    }

    // Waiting sessions come before working ones, and each part keeps its longest-first order.
    std::vector<AgentReading> active = waiting;
    active.insert(active.end(), working.begin(), working.end());

    // Has to follow the rank choice above, because it replaces idle by ignored while keeping the
    // time found there. An active session prevents this, so the group then shows as usual. The
    // early return leaves the group without session lines.
    if (active.empty() && first.verdict.reason.kind == VerdictReason::Kind::ignoredByRule) {
        group.header.detail = "Ignored";
        group.header.hint = VerdictReason::ignoredByRule().text();
        result.rank = Built::Rank::ignored;
        // With an identity set, distinguished can still compare this row with others of the same
        // title.
        if (single) result.identity = first.identity;
        return result;
    }

    if (!single) {
        // The counts cover active sessions, so an empty list means that none is active and the
        // idle count speaks for the group.
        const std::vector<std::string> counts = PanelText::activeCounts(group.working, group.waiting);
        const std::string text = counts.empty() ? idleSessions(group.idle) : joined(counts, ", ");
        group.header.detail = text;
        group.header.hint = text;
        if (!active.empty()) {
            // Labels match active by index. They are made for the listed sessions together, so a
            // clash is judged among these lines alone.
            const std::vector<std::string> labels = childLabels(active, input);
            for (std::size_t i = 0; i < active.size(); ++i)
                group.children.push_back(child(active[i], labels[i], input, activeDetail(active[i], input, now)));
            // Beside active sessions the idle ones shrink to one line: 1 waiting, 2 working and 3
            // idle give four lines.
            if (group.idle > 0) group.children.push_back(summaryChild(first.agentID, idleSessions(group.idle)));
        } else {
            // A prefix of idle, so idle[i] and shown[i] are the same session in the loop below,
            // one giving the time and the other the reading.
            std::vector<AgentReading> shown;
            for (std::size_t i = 0; i < idle.size() && i < idleLinesShown; ++i) shown.push_back(idle[i].reading);
            const std::vector<std::string> labels = childLabels(shown, input);
            for (std::size_t i = 0; i < shown.size(); ++i) {
                const std::string detail =
                    PanelText::idle(secondsSince(idle[i].since, now), finishedWorking(input, shown[i]));
                group.children.push_back(child(shown[i], labels[i], input, detail));
            }
            // With 8 idle sessions, 6 get lines and the last line reads "and 2 more".
            if (idle.size() > idleLinesShown) {
                const std::size_t more = idle.size() - idleLinesShown;
                group.children.push_back(summaryChild(first.agentID, "and " + std::to_string(more) + " more"));
            }
        }
        return result;
    }

    // Marks a one-session group. Groups of several sessions leave it empty, which is how
    // distinguished knows to skip them.
    result.identity = first.identity;
    group.header.hint = first.verdict.reason.text();
    // Taking the front relies on a reading that is neither waiting nor working being idle. A
    // further ReportedState would leave the list empty here.
    if (active.empty()) {
        group.header.detail = PanelText::idle(secondsSince(idle.front().since, now), finishedWorking(input, first));
    } else {
        // An active session shows its label in the header, while an idle one shows the agent's
        // name and the idle time only. distinguished makes the label part of the title it
        // compares.
        if (const std::string* label = lookup(input.labels, first.identity)) group.header.label = *label;
        group.header.detail = activeDetail(first, input, now);
    }
    return result;
}

std::vector<PanelGroup> MenuModel::distinguished(const std::vector<Built>& built, const PanelInput& input) {
    std::vector<PanelGroup> groups;
    std::map<std::string, std::vector<std::size_t>> byTitle; // one-session groups by their plain title
    for (const Built& item : built) {
        // Pushed before the skip below, so that positions in groups and in built stay the same;
        // the index lists rely on that.
        groups.push_back(item.group);
        if (!item.identity) continue; // several sessions: told apart by their lines
        const PanelRow& header = item.group.header;
        // Built from the parts that a reader sees, so two sessions of one name with different
        // labels are already distinct and need nothing more.
        std::string title = header.name;
        if (header.label) title += std::string(dotSeparator) + *header.label;
        byTitle[title].push_back(groups.size() - 1);
    }

    // Dereferences the identity, so it may be called only with indices from byTitle, which hold
    // one-session groups. A process without a hint counts as one with no fields set.
    const auto hintOf = [&](std::size_t index) -> SessionHint {
        const SessionHint* hint = lookup(input.hints, *built[index].identity);
        return hint ? *hint : SessionHint{};
    };
    // The field is a pointer to member, so one test serves both name and terminal. The list
    // includes the asking session itself, hence unique means a count of exactly 1; a missing value
    // is never unique.
    const auto uniqueIn = [](const std::vector<SessionHint>& hints, auto field, const std::optional<std::string>& value) {
        if (!value) return false;
        int count = 0;
        for (const SessionHint& hint : hints)
            if (hint.*field == value) ++count;
        return count == 1;
    };

    for (const auto& [title, members] : byTitle) {
        if (members.size() < 2) continue;
        std::vector<SessionHint> hints;
        for (const std::size_t index : members) hints.push_back(hintOf(index));
        // Each row picks its own kind of distinction. With the names "api", "api" and "docs", the
        // third takes its name and the first two go on to their terminals, or to start times if
        // those clash too.
        for (std::size_t k = 0; k < members.size(); ++k) {
            const SessionHint& hint = hints[k];
            std::string distinction;
            if (uniqueIn(hints, &SessionHint::name, hint.name))
                distinction = *hint.name;
            else if (uniqueIn(hints, &SessionHint::terminal, hint.terminal))
                distinction = *hint.terminal;
            else
                distinction = startTimeText(*built[members[k]].identity, input);
            groups[members[k]].header.distinction = std::move(distinction);
        }
    }
    return groups;
}

// ---- Attention, battery and bar

std::optional<PanelAttention> MenuModel::attention(const PanelInput& input) {
    using K = PanelAttention::Kind;
    // The order of the checks is the order of urgency, since the first match returns and hides the
    // rest. A new condition belongs where its weight puts it, not simply at the end.
    const HoldHeadline& headline = input.decision.headline;
    const std::optional<SafetyStop> stop = headline.stop();
    if (stop && stop->kind() == SafetyStop::Kind::tooHot)
        return PanelAttention{K::safetyStop, "agent zumbrel starts again when your computer is cool", {}};
    // When the battery line is present this text is dropped and the later checks get their turn,
    // so a stop does not block, for example, a helper message.
    if (isBatteryStop(headline) && !battery(input)) {
        // A floor of 20 reads as 25 percent.
        const int recovery = static_cast<int>(input.settings.batteryFloorPercent) + 5;
        return PanelAttention{K::safetyStop, "agent zumbrel starts again at " + PanelText::percent(recovery), {}};
    }
    if (input.holdFailure) return PanelAttention{K::cannotHold, PanelText::cannotHold(*input.holdFailure), {}};
    if (input.flagLeftOn)
        return PanelAttention{K::helperSwitchedOff,
                              "Allow the helper again, and your computer sleeps as usual",
                              {PanelAction::allowHelperAgain()}};
    if (input.helperNotResponding) {
        // Trying again is offered from the start; allowing the helper anew joins it once a repair
        // has been tried.
        std::vector<PanelAction> actions{PanelAction::tryHelperAgain()};
        if (input.helperRepairTried) actions.push_back(PanelAction::allowHelperAgain());
        return PanelAttention{
            K::helperNotResponding,
            "agent zumbrel cannot reach its helper. Your computer will sleep when you close the lid on battery.",
            std::move(actions)};
    }
    if (input.helperLost)
        return PanelAttention{K::helperLost, "agent zumbrel has to set up its helper again",
                              {PanelAction::setUpLidClosed()}};
    if (input.helperSilence)
        return PanelAttention{K::helperNotAllowedYet, PanelText::helperNotAllowedYet(*input.helperSilence), {}};
    // Stands before the dismissible hint and ignores its dismissal, because during a
    // stay-reachable period closing the lid would defeat what was asked for. A pause suspends the
    // period and so this line too.
    if (input.reachableUntil && !input.pausedUntil && input.onBattery && input.lidClosedNeedsSetup)
        return PanelAttention{K::reachableNeedsLidClosed,
                              "Close the lid and your computer still sleeps. Set up the helper to stay reachable.",
                              {PanelAction::setUpLidClosed()}};
    if (input.lidClosedNeedsSetup && !input.lidClosedHintDismissed)
        return PanelAttention{K::lidClosedNotSetUp, "Your computer still sleeps with the lid closed on battery",
                              {PanelAction::setUpLidClosed(), PanelAction::dismissLidClosedHint()}};
    return std::nullopt;
}

std::optional<PanelAttention> MenuModel::sleepNote(const PanelInput& input) {
    // Kept apart from attention, so that a past sleep can be shown beside a present problem
    // instead of competing with it.
    if (!input.sleepNote) return std::nullopt;
    const SleepNote& note = *input.sleepNote;
    return PanelAttention{PanelAttention::Kind::sleptAnyway,
                          "Your computer slept at " + PanelText::time(note.at, input.calendar, input.locale) + ": " +
                              PanelText::sleepReason(note.reason),
                          {PanelAction::dismissSleepNote()}};
}

std::optional<PanelBattery> MenuModel::battery(const PanelInput& input) {
    if (!input.onBattery || !input.batteryPercent || !input.enabled || input.pausedUntil) return std::nullopt;
    // Kept as reported for the level tests; only the shown percent is clamped. A reported 104
    // shows as 100.
    const int reported = *input.batteryPercent;
    PanelBattery line;
    line.percent = std::clamp(reported, 0, 100);
    if (input.settings.batteryFloorEnabled) {
        const int floor = static_cast<int>(input.settings.batteryFloorPercent);
        line.floor = floor;
        const std::optional<SafetyStop> stop = input.decision.headline.stop();
        // Only batteryLow sets stopped; a stop of another kind leaves the level to the charge.
        // With a floor of 20, a charge of 30 is nearFloor and 31 is normal.
        if (stop && stop->kind() == SafetyStop::Kind::batteryLow)
            line.level = PanelBattery::Level::stopped;
        else if (reported <= floor + 10)
            line.level = PanelBattery::Level::nearFloor;
        else
            line.level = PanelBattery::Level::normal;
        return line;
    }
    // Without a floor the level follows from how many warning levels the charge has reached, so
    // their order does not matter. If they were 20 and 10, a charge of 15 would reach one and give
    // nearFloor, and 8 would reach both and give nearEmpty.
    int reached = 0;
    for (const int level : NoLimitBatteryWarning::levels)
        if (reported <= level) ++reached;
    line.level = reached == 0   ? PanelBattery::Level::normal
                 : reached == 1 ? PanelBattery::Level::nearFloor
                                : PanelBattery::Level::nearEmpty;
    return line;
}

PanelBar MenuModel::bar(const PanelInput& input) {
    PanelBar bottom;
    bottom.enabled = input.enabled;
    bottom.mode = input.mode;
    if (input.pausedUntil)
        bottom.pausedLabel = "Paused until " + PanelText::time(*input.pausedUntil, input.calendar, input.locale);
    bottom.reachableLabel = reachableLabel(input);
    // The choices disappear while switched off or during a safety stop. A pause does not remove
    // them, although it hides the running period's label.
    if (input.enabled && input.decision.headline.kind() != HoldHeadline::Kind::safetyStop)
        for (const ReachableChoice choice : allReachableChoices)
            bottom.reachableActions.push_back(PanelAction::stayReachable(choice));
    // Needs a known charge as well as battery power; on a charger the note is left out.
    if (input.onBattery && input.batteryPercent) bottom.reachableCost = PanelText::reachableCost();
    return bottom;
}

std::optional<std::string> MenuModel::reachableLabel(const PanelInput& input) {
    if (input.pausedUntil || !input.reachableUntil) return std::nullopt;
    return "Reachable until " + PanelText::time(*input.reachableUntil, input.calendar, input.locale);
}

std::optional<std::string> MenuModel::menuBarAccessibilityLabel(const PanelInput& input) {
    const HoldHeadline& headline = input.decision.headline;
    // Goes by the pose with its override, so an unkept hold or a left-on flag silences this text
    // even when the headline says reachable.
    if (statusPose(input).kind() != HeroPose::Kind::reachable) return std::nullopt;
    const std::optional<Date> until = headline.until();
    if (headline.kind() != HoldHeadline::Kind::reachable || !until) return std::nullopt;
    return PanelText::spoken("Reachable until " + PanelText::time(*until, input.calendar, input.locale));
}

// A failure alone is not enough: when the headline wants no hold, nothing is missing and the usual
// title stays true.
bool MenuModel::holdUnkept(const PanelInput& input) {
    return input.holdFailure.has_value() && input.decision.headline.keepsAwake();
}

HoldHeadline MenuModel::agentsHeadline(const PanelInput& input) {
    const HoldHeadline& headline = input.decision.headline;
    switch (headline.kind()) {
    case HoldHeadline::Kind::alwaysOn:
    case HoldHeadline::Kind::reachable:
    case HoldHeadline::Kind::remoteAccess:
        // The agents alone: no mode that holds without them, no stay-reachable period and
        // no remote access.
        return HoldPolicy::headline(input.decision.perAgent, AwakeMode::agentWorking, std::nullopt, input.settings,
                                    FrameContext{});
    // These headlines do not describe a hold that works without agents, so they pass through
    // unchanged.
    default:
        return headline;
    }
}

HeroPose MenuModel::statusPose(const PanelInput& input) {
    const HeroPose headlinePose = pose(input.decision.headline);
    // Tested before the overrides, so a stop keeps its own pose even when the flag is left on.
    // state relies on this when it looks for helperOff.
    if (headlinePose.kind() == HeroPose::Kind::safetyStop) return headlinePose;
    if (input.flagLeftOn || holdUnkept(input)) return HeroPose::helperOff();
    return headlinePose;
}

std::string MenuModel::statusLabel(const PanelInput& input) {
    if (input.holdFailure) return PanelText::cannotHoldSpoken(*input.holdFailure);
    // Comes before the look's label because it can name the time until which the computer stays
    // reachable, which a look does not hold.
    if (auto spoken = menuBarAccessibilityLabel(input)) return std::move(*spoken);
    return MenuBarLook::of(statusPose(input)).accessibilityLabel();
}

} // namespace velkaro
