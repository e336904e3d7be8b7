/*
 * Reads a JSON fixture into the input of the panel model, and writes the model's resulting state
 * back out as JSON. On the way in, the file is loaded and parsed, the top-level object is checked,
 * and its members are handed to small readers that call one another for nested values. The first
 * failure ends the reading and travels up as text, gaining the file's path at the top. Object
 * readers refuse keys they don't know, while many absent members fall back to a default. On the
 * way out, plain functions build the tree from enum names and nested objects, with null for what
 * is absent. The two halves share no state.
 */
#include "PanelFixture.hpp"

#include "Detection/NameCoded.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Text.hpp"
#include "UI/Panel/Model/MenuModel.hpp"

#include <charconv>
#include <initializer_list>
#include <limits>

namespace velkaro::testing {
namespace {

using json::Decoded;
using json::Json;

// The returned error converts to a Decoded of whatever value type the calling reader has, so
// readers of different types can all return it directly.
std::unexpected<std::string> failure(std::string text) {
    return std::unexpected(std::move(text));
}

// Checks that the value is an object and holds no key outside the given list, so a misspelt key is
// an error instead of a setting silently left at its default. Missing keys are not reported; the
// caller must look for those it needs. The result points into the caller's JSON and is usable only
// while that lives.
Decoded<const Json*> objectNamed(const Json& value, std::string_view where,
                                 std::initializer_list<std::string_view> keys) {
    if (!value.is_object()) return failure(std::string(where) + " is not an object");
    for (const auto& [key, member] : value.items()) {
        bool known = false;
        for (const std::string_view allowed : keys) known = known || key == allowed;
        if (!known) return failure(std::string(where) + " has an unknown key " + key);
    }
    return &value;
}

// Reads an enum by its coded name. An absent key gives the fallback, but a name that can't be
// decoded is an error with the key put in front, so a typing mistake never turns into the default.
template <class T> Decoded<T> named(const Json& object, std::string_view key, T fallback) {
    std::optional<std::string> text;
    VELKARO_TRY(text, json::optionalString(object, key));
    if (!text) return fallback;
    const auto value = decodeName<T>(*text);
    if (!value) return failure(std::string(key) + ": " + value.error());
    return *value;
}

// Splits at the first colon into a process number and a start in seconds: "412:1000.5" gives 412
// and 1000.5. Both parts have to be read in full, so "412", "412:" and "412:10x" are all refused
// with the same message.
Decoded<ProcessIdentity> identity(std::string_view text) {
    const std::size_t colon = text.find(':');
    const auto bad = [&] { return failure("not a process identity \"" + std::string(text) + "\""); };
    if (colon == std::string_view::npos) return bad();
    const std::optional<long long> pid = parseInteger(text.substr(0, colon));
    // The number arrives as a long long, and the cast further down would change a value outside 32
    // bits into another process's number, so the range is checked first.
    if (!pid || *pid < std::numeric_limits<std::int32_t>::min() || *pid > std::numeric_limits<std::int32_t>::max())
        return bad();
    const std::string_view start = text.substr(colon + 1);
    double seconds = 0;
    const auto [end, error] = std::from_chars(start.data(), start.data() + start.size(), seconds);
    if (error != std::errc() || end != start.data() + start.size()) return bad();
    return ProcessIdentity{static_cast<std::int32_t>(*pid), seconds};
}

// Finds the kind whose own name equals the text before the colon, and reads what follows as its
// number. With no colon, substr receives npos and the whole code is the name.
Decoded<VerdictReason> reason(std::string_view code) {
    const std::size_t colon = code.find(':');
    const std::string_view name = code.substr(0, colon);
    // The kinds are tried by their integer values, so they have to run from 0 without gaps and
    // ignoredByRule has to be the last. A kind placed after it would never be found here.
    for (int k = 0; k <= static_cast<int>(VerdictReason::Kind::ignoredByRule); ++k) {
        VerdictReason candidate{static_cast<VerdictReason::Kind>(k), 0};
        if (candidate.name() != name) continue;
        // A number has to be present exactly when the kind takes one. Once the name has matched
        // there is nothing more to search for, so a mismatch leaves the loop and ends in the
        // failure below.
        if (candidate.hasNumber() != (colon != std::string_view::npos)) break;
        if (candidate.hasNumber()) {
            const std::optional<long long> number = parseInteger(code.substr(colon + 1));
            if (!number) break;
            candidate.number = *number;
        }
        return candidate;
    }
    return failure("not a verdict reason \"" + std::string(code) + "\"");
}

// A map keyed by process identities, each value read by `read`.
template <class T, class Read>
Decoded<std::unordered_map<ProcessIdentity, T>> byIdentity(const Json& object, std::string_view key, Read read) {
    std::unordered_map<ProcessIdentity, T> map;
    const Json* members = json::member(object, key);
    // An absent member is an empty map and not an error.
    if (!members) return map;
    if (!members->is_object()) return failure(std::string(key) + " is not an object");
    for (const auto& [text, value] : members->items()) {
        ProcessIdentity id;
        VELKARO_TRY(id, identity(text));
        T item;
        VELKARO_TRY(item, read(value));
        // Different texts can read as one identity, as "7:1" and "7:1.0" do; the entry visited
        // later then replaces the earlier one.
        map.insert_or_assign(id, std::move(item));
    }
    return map;
}

// Has the shape byIdentity expects of a reader, which is how labels and hosts use it. The message
// includes the offending value, as the key isn't known here.
Decoded<std::string> text(const Json& value) {
    if (!value.is_string()) return failure("not a text: " + value.dump());
    return value.get<std::string>();
}

// Takes either a single name or a count, such as {"one": "api"} or {"many": 3}. When both are
// given, "one" wins and the count isn't read; with neither, the error is about the missing "many".
Decoded<HoldSubject> subject(const Json& value) {
    const Json* object = nullptr;
    VELKARO_TRY(object, objectNamed(value, "subject", {"one", "many"}));
    if (const auto one = json::stringMember(*object, "one")) return HoldSubject::one(*one);
    std::int64_t count = 0;
    VELKARO_TRY(count, json::requiredInt(*object, "many"));
    return HoldSubject::many(static_cast<int>(count));
}

Decoded<SafetyStop> stop(const Json& value) {
    const Json* object = nullptr;
    VELKARO_TRY(object, objectNamed(value, "stop", {"kind", "percent"}));
    std::string kind;
    VELKARO_TRY(kind, json::requiredString(*object, "kind"));
    // Heat has no percentage, so this returns before one is required. The remaining kinds need it,
    // and an unknown kind without "percent" is therefore reported as lacking that key first.
    if (kind == "tooHot") return SafetyStop::tooHot();
    std::int64_t percent = 0;
    VELKARO_TRY(percent, json::requiredInt(*object, "percent"));
    if (kind == "batteryLow") return SafetyStop::batteryLow(static_cast<int>(percent));
    if (kind == "weakCharger") return SafetyStop::weakCharger(static_cast<int>(percent));
    return failure("unknown safety stop " + kind);
}

// The kinds fall into groups by what they need: a subject, an end time, a safety stop, or nothing
// more. The key check allows the keys of all groups together, so a member the chosen kind doesn't
// use, such as "until" beside "alwaysOn", is accepted and ignored.
Decoded<HoldHeadline> headline(const Json& value) {
    const Json* object = nullptr;
    VELKARO_TRY(object, objectNamed(value, "headline", {"kind", "subject", "until", "stop"}));
    std::string kind;
    VELKARO_TRY(kind, json::requiredString(*object, "kind"));
    using Make = HoldHeadline (*)(HoldSubject);
    // These factories share one signature, so a new kind that takes only a subject needs just a
    // row here. Kinds with other arguments are handled after the loop.
    const std::pair<std::string_view, Make> withSubject[] = {
        {"working", HoldHeadline::working}, {"waitingHeld", HoldHeadline::waitingHeld},
        {"finishedRecently", HoldHeadline::finishedRecently}, {"open", HoldHeadline::open},
        {"idle", HoldHeadline::idle}, {"waitingReleased", HoldHeadline::waitingReleased},
    };
    for (const auto& [name, make] : withSubject) {
        if (kind != name) continue;
        const Json* who = json::member(*object, "subject");
        if (!who) return failure("headline " + kind + " without a subject");
        HoldSubject about;
        VELKARO_TRY(about, subject(*who));
        return make(std::move(about));
    }
    if (kind == "reachable" || kind == "paused") {
        double until = 0;
        VELKARO_TRY(until, json::requiredDouble(*object, "until"));
        return kind == "reachable" ? HoldHeadline::reachable(until) : HoldHeadline::paused(until);
    }
    if (kind == "safetyStop") {
        const Json* what = json::member(*object, "stop");
        if (!what) return failure("headline safetyStop without a stop");
        // This is only a starting value: the next step either overwrites it or leaves the function
        // with an error.
        SafetyStop safety = SafetyStop::tooHot();
        VELKARO_TRY(safety, stop(*what));
        return HoldHeadline::safetyStop(safety);
    }
    if (kind == "alwaysOn") return HoldHeadline::alwaysOn();
    if (kind == "remoteAccess") return HoldHeadline::remoteAccess();
    if (kind == "noAgents") return HoldHeadline::noAgents();
    if (kind == "switchedOff") return HoldHeadline::switchedOff();
    return failure("unknown headline " + kind);
}

Decoded<ReportedState> reportedState(const Json& value) {
    std::string name;
    VELKARO_TRY(name, text(value));
    const auto state = decodeName<ReportedState>(name);
    if (!state) return failure(state.error());
    return *state;
}

// The agent's ID, display name and identity, and the verdict with its state and reason, have to be
// present. The level, kind, live-session flag and confidence may be left out.
Decoded<AgentReading> reading(const Json& value) {
    const Json* object = nullptr;
    VELKARO_TRY(object, objectNamed(value, "reading",
                                    {"agentID", "displayName", "level", "kind", "identity", "hasLiveSession", "verdict"}));
    AgentReading result;
    VELKARO_TRY(result.agentID, json::requiredString(*object, "agentID"));
    VELKARO_TRY(result.displayName, json::requiredString(*object, "displayName"));
    // The field's present value is passed as the fallback, so an absent "level" keeps the default
    // that AgentReading gives it. The kind below works the same way.
    VELKARO_TRY(result.level, named(*object, "level", result.level));
    VELKARO_TRY(result.kind, named(*object, "kind", result.kind));
    // The identity is kept as text too, because the messages about a missing verdict or state use
    // it to say which reading is at fault.
    std::string id;
    VELKARO_TRY(id, json::requiredString(*object, "identity"));
    VELKARO_TRY(result.identity, identity(id));
    std::optional<bool> live;
    VELKARO_TRY(live, json::optionalBool(*object, "hasLiveSession"));
    result.hasLiveSession = live.value_or(false);

    const Json* verdictJson = json::member(*object, "verdict");
    if (!verdictJson) return failure("reading " + id + " without a verdict");
    const Json* verdict = nullptr;
    VELKARO_TRY(verdict, objectNamed(*verdictJson, "verdict", {"state", "confidence", "reason"}));
    const Json* state = json::member(*verdict, "state");
    if (!state) return failure("verdict of " + id + " without a state");
    VELKARO_TRY(result.verdict.state, reportedState(*state));
    std::optional<std::string> confidence;
    VELKARO_TRY(confidence, json::optionalString(*verdict, "confidence"));
    using C = AgentVerdict::Confidence;
    // A verdict without a confidence counts as reported. Other texts must match one of the three
    // names exactly.
    if (!confidence || *confidence == "reported")
        result.verdict.confidence = C::reported;
    else if (*confidence == "inferredStrong")
        result.verdict.confidence = C::inferredStrong;
    else if (*confidence == "inferredWeak")
        result.verdict.confidence = C::inferredWeak;
    else
        return failure("unknown confidence " + *confidence);
    std::string code;
    VELKARO_TRY(code, json::requiredString(*verdict, "reason"));
    VELKARO_TRY(result.verdict.reason, reason(code));
    return result;
}

Decoded<AgentHold> hold(const Json& value) {
    const Json* object = nullptr;
    VELKARO_TRY(object, objectNamed(value, "agent hold", {"reading", "cause"}));
    AgentHold result;
    const Json* read = json::member(*object, "reading");
    if (!read) return failure("agent hold without a reading");
    VELKARO_TRY(result.reading, reading(*read));
    std::optional<std::string> cause;
    VELKARO_TRY(cause, json::optionalString(*object, "cause"));
    // Without a cause the hold is returned with its cause still unset, which is a valid entry and
    // differs from a cause that isn't recognised.
    if (!cause) return result;
    const std::pair<std::string_view, HoldCause> causes[] = {
        {"working", HoldCause::working},
        {"waitingForUser", HoldCause::waitingForUser},
        {"finishedRecently", HoldCause::finishedRecently},
        {"open", HoldCause::open},
    };
    for (const auto& [name, known] : causes)
        if (*cause == name) result.cause = known;
    // The cause starts empty and is filled only by a matching row, so being empty here means that
    // no name matched.
    if (!result.cause) return failure("unknown hold cause " + *cause);
    return result;
}

// No member is required: {} gives a decision with both flags false, no agents added and the
// default headline.
Decoded<HoldDecision> decision(const Json& value) {
    const Json* object = nullptr;
    VELKARO_TRY(object, objectNamed(value, "decision", {"hold", "lidClosedFlag", "headline", "perAgent", "waitingEnds"}));
    HoldDecision result;
    // One variable serves both flags. Each read replaces it, with an empty value when the key is
    // absent, so "hold" can't carry over into "lidClosedFlag".
    std::optional<bool> flag;
    VELKARO_TRY(flag, json::optionalBool(*object, "hold"));
    result.hold = flag.value_or(false);
    VELKARO_TRY(flag, json::optionalBool(*object, "lidClosedFlag"));
    result.lidClosedFlag = flag.value_or(false);
    // The macro is the whole body of an unbraced if, so it has to remain a single statement;
    // otherwise part of it would run when the key is absent.
    if (const Json* head = json::member(*object, "headline")) VELKARO_TRY(result.headline, headline(*head));
    if (const Json* holds = json::member(*object, "perAgent")) {
        if (!holds->is_array()) return failure("perAgent is not a list");
        // Entries keep the order of the list, and one that can't be read fails the whole decision
        // instead of being skipped.
        for (const Json& item : *holds) {
            AgentHold one;
            VELKARO_TRY(one, hold(item));
            result.perAgent.push_back(std::move(one));
        }
    }
    VELKARO_TRY(result.waitingEnds, json::optionalDouble(*object, "waitingEnds"));
    return result;
}

Decoded<SessionHint> sessionHint(const Json& value) {
    const Json* object = nullptr;
    VELKARO_TRY(object, objectNamed(value, "hint", {"name", "terminal"}));
    SessionHint result;
    VELKARO_TRY(result.name, json::optionalString(*object, "name"));
    VELKARO_TRY(result.terminal, json::optionalString(*object, "terminal"));
    return result;
}

// The state and its time are required. "before" stays empty when absent, so an entry with no
// earlier state can be told from one that was idle before.
Decoded<StateClock::Entry> clockEntry(const Json& value) {
    const Json* object = nullptr;
    VELKARO_TRY(object, objectNamed(value, "clock entry", {"state", "since", "before"}));
    StateClock::Entry entry;
    const Json* state = json::member(*object, "state");
    if (!state) return failure("clock entry without a state");
    VELKARO_TRY(entry.state, reportedState(*state));
    VELKARO_TRY(entry.since, json::requiredDouble(*object, "since"));
    if (const Json* before = json::member(*object, "before")) {
        // Idle is just a value to read into; the entry receives it only after the name has been
        // decoded.
        ReportedState was = ReportedState::idle;
        VELKARO_TRY(was, reportedState(*before));
        entry.before = was;
    }
    return entry;
}

Decoded<MacSleepState> macSleep(const Json& value) {
    const Json* object = nullptr;
    VELKARO_TRY(object, objectNamed(value, "macSleep",
                                    {"lidClosed", "onBattery", "flagInUse", "sleepTimerMinutes", "otherAppHolds"}));
    MacSleepState result;
    // Shared by the four reads below, each of which replaces it completely; an absent key reads as
    // false.
    std::optional<bool> flag;
    VELKARO_TRY(flag, json::optionalBool(*object, "lidClosed"));
    result.lidClosed = flag.value_or(false);
    VELKARO_TRY(flag, json::optionalBool(*object, "onBattery"));
    result.onBattery = flag.value_or(false);
    VELKARO_TRY(flag, json::optionalBool(*object, "flagInUse"));
    result.flagInUse = flag.value_or(false);
    VELKARO_TRY(flag, json::optionalBool(*object, "otherAppHolds"));
    result.otherAppHolds = flag.value_or(false);
    std::optional<std::int64_t> minutes;
    VELKARO_TRY(minutes, json::optionalInt(*object, "sleepTimerMinutes"));
    // An absent timer keeps the default from MacSleepState and isn't turned into 0, which would be
    // a value of its own.
    if (minutes) result.sleepTimerMinutes = static_cast<int>(*minutes);
    return result;
}

Decoded<SleepNote> sleepNote(const Json& value) {
    const Json* object = nullptr;
    VELKARO_TRY(object, objectNamed(value, "sleepNote", {"at", "reason"}));
    // The note can't be built without some reason, so it begins as paused at time 0. Both parts
    // are replaced before a successful return, as each branch below sets a reason or fails.
    SleepNote note{0, SleepReason{SleepReason::Paused{}}};
    VELKARO_TRY(note.at, json::requiredDouble(*object, "at"));
    const Json* why = json::member(*object, "reason");
    if (!why) return failure("sleepNote without a reason");
    const Json* reasonObject = nullptr;
    // The list joins the keys of all reasons. A "percent" beside "tooHot" passes this check and
    // has no effect, while the branches for "battery" and "waitedTooLong" demand the members they
    // use.
    VELKARO_TRY(reasonObject, objectNamed(*why, "sleep reason", {"kind", "percent", "subject", "hold"}));
    std::string kind;
    VELKARO_TRY(kind, json::requiredString(*reasonObject, "kind"));
    if (kind == "battery") {
        std::int64_t percent = 0;
        VELKARO_TRY(percent, json::requiredInt(*reasonObject, "percent"));
        note.reason.value = SleepReason::Battery{static_cast<int>(percent)};
    } else if (kind == "waitedTooLong") {
        const Json* who = json::member(*reasonObject, "subject");
        if (!who) return failure("waitedTooLong without a subject");
        // The subject and the 0 only fill the structure until the two reads below replace them.
        SleepReason::WaitedTooLong waited{HoldSubject::many(2), 0};
        VELKARO_TRY(waited.subject, subject(*who));
        VELKARO_TRY(waited.hold, json::requiredDouble(*reasonObject, "hold"));
        note.reason.value = waited;
    } else if (kind == "lidClosedNoHelper") {
        note.reason.value = SleepReason::LidClosedNoHelper{};
    } else if (kind == "lidClosedSettingOff") {
        note.reason.value = SleepReason::LidClosedSettingOff{};
    } else if (kind == "tooHot") {
        note.reason.value = SleepReason::TooHot{};
    } else if (kind == "paused") {
        note.reason.value = SleepReason::Paused{};
    } else {
        return failure("unknown sleep reason " + kind);
    }
    return note;
}

// The fallback stands in only for an absent key. A written false is kept even when the fallback is
// true, which is what lets a fixture turn "enabled" off.
Decoded<bool> flag(const Json& object, std::string_view key, bool fallback) {
    std::optional<bool> value;
    VELKARO_TRY(value, json::optionalBool(object, key));
    return value.value_or(fallback);
}

// ---- Writing a panel state

template <class T> Json optional(const std::optional<T>& value) {
    // Null is written instead of dropping the key, so objects of one kind have the same keys
    // whether or not a value is set.
    if (!value) return nullptr;
    return *value;
}

std::string poseName(HeroPose::Kind kind) {
    using K = HeroPose::Kind;
    // There is no default case, so a compiler that checks switches over enums can point out a kind
    // added without a name. A value outside the enum ends in the empty text below. The other name
    // functions follow the same pattern.
    switch (kind) {
    case K::awake: return "awake";
    case K::safetyStop: return "safetyStop";
    case K::reachable: return "reachable";
    case K::attentive: return "attentive";
    case K::asleep: return "asleep";
    case K::off: return "off";
    case K::paused: return "paused";
    case K::helperOff: return "helperOff";
    }
    return {};
}

// These names are what the output holds for an action, so changing one changes the JSON for the
// same state, even if the enum itself is untouched.
std::string actionName(PanelAction::Kind kind) {
    using K = PanelAction::Kind;
    switch (kind) {
    case K::pause: return "pause";
    case K::stayReachable: return "stayReachable";
    case K::setAgentRule: return "setAgentRule";
    case K::goToAgent: return "goToAgent";
    case K::allowHelperAgain: return "allowHelperAgain";
    case K::tryHelperAgain: return "tryHelperAgain";
    case K::setUpLidClosed: return "setUpLidClosed";
    case K::dismissLidClosedHint: return "dismissLidClosedHint";
    case K::resume: return "resume";
    case K::stopReachable: return "stopReachable";
    case K::agentNotListed: return "agentNotListed";
    case K::openAgentSettings: return "openAgentSettings";
    case K::dismissSleepNote: return "dismissSleepNote";
    case K::openHelp: return "openHelp";
    }
    return {};
}

std::string attentionName(PanelAttention::Kind kind) {
    using K = PanelAttention::Kind;
    switch (kind) {
    case K::safetyStop: return "safetyStop";
    case K::helperSwitchedOff: return "helperSwitchedOff";
    case K::helperNotResponding: return "helperNotResponding";
    case K::helperLost: return "helperLost";
    case K::helperNotAllowedYet: return "helperNotAllowedYet";
    case K::reachableNeedsLidClosed: return "reachableNeedsLidClosed";
    case K::lidClosedNotSetUp: return "lidClosedNotSetUp";
    case K::sleptAnyway: return "sleptAnyway";
    case K::cannotHold: return "cannotHold";
    case K::openFailed: return "openFailed";
    }
    return {};
}

std::string levelName(PanelBattery::Level level) {
    using L = PanelBattery::Level;
    switch (level) {
    case L::normal: return "normal";
    case L::nearFloor: return "nearFloor";
    case L::stopped: return "stopped";
    case L::nearEmpty: return "nearEmpty";
    }
    return {};
}

std::string rowStateName(PanelRow::State state) {
    switch (state) {
    case PanelRow::State::working: return "working";
    case PanelRow::State::waiting: return "waiting";
    case PanelRow::State::idle: return "idle";
    }
    return {};
}

// Keys beyond "kind" depend on the pose: "wisps" is written only when awake, and "safety" only
// when the pose has one. Unlike most optional values here, they are left out instead of being
// null.
Json poseJson(const HeroPose& pose) {
    Json result{{"kind", poseName(pose.kind())}};
    if (pose.kind() == HeroPose::Kind::awake) result["wisps"] = pose.wisps();
    // Anything other than heat is written as "battery", so a further safety kind would need its
    // own case here.
    if (const auto safety = pose.safety()) result["safety"] = *safety == HeroPose::SafetyKind::heat ? "heat" : "battery";
    return result;
}

// Writes the kind and then whatever details the action carries; a plain action has "kind" alone.
// Both sorts of choice use the key "choice" and both can say "oneHour", so a reader has to look at
// "kind" to tell them apart.
Json actionJson(const PanelAction& action) {
    Json result{{"kind", actionName(action.kind())}};
    if (const auto choice = action.pauseChoice()) {
        // The choice's integer value is the index, so the names have to stand in the order of the
        // enum and cover all of it. A choice added without a name would read past the end. The
        // reachable choices below have the same rule.
        const char* const names[] = {"thirtyMinutes", "oneHour", "untilTomorrow"};
        result["choice"] = names[static_cast<int>(*choice)];
    }
    if (const auto choice = action.reachableChoice()) {
        const char* const names[] = {"oneHour", "twoHours", "fourHours"};
        result["choice"] = names[static_cast<int>(*choice)];
    }
    if (const auto rule = action.agentRule()) {
        result["agentID"] = rule->agentID;
        result["rule"] = std::string(codedName(rule->rule));
    }
    if (const auto goTo = action.goTo()) {
        // The identity is written in the model's own text form, not by a formatter here, so the
        // output follows any change to that form.
        result["identity"] = MenuModel::identityText(goTo->identity);
        result["app"] = goTo->app;
    }
    return result;
}

Json optionalAction(const std::optional<PanelAction>& action) {
    if (!action) return nullptr;
    return actionJson(*action);
}

Json actionsJson(const std::vector<PanelAction>& actions) {
    // Starting from an explicit array makes an empty list come out as []; a default Json would be
    // null.
    Json list = Json::array();
    for (const PanelAction& action : actions) list.push_back(actionJson(action));
    return list;
}

// Also writes the sleep note, which has the same type, so both have the same form in the output:
// null, or a kind, a text and a list of actions.
Json attentionJson(const std::optional<PanelAttention>& attention) {
    if (!attention) return nullptr;
    return Json{{"kind", attentionName(attention->kind)},
                {"text", attention->text},
                {"actions", actionsJson(attention->actions)}};
}

// The header row and the children are written separately because their fields differ: a child has
// no agent, name or state of its own. The counts and the rule belong to the group and stand beside
// them.
Json groupJson(const PanelGroup& group) {
    const PanelRow& row = group.header;
    Json header{{"id", row.id},
                {"agentID", row.agentID},
                {"name", row.name},
                {"label", optional(row.label)},
                {"distinction", optional(row.distinction)},
                {"state", rowStateName(row.state)},
                {"detail", row.detail},
                {"hint", row.hint},
                {"goTo", optionalAction(row.goTo)}};
    // An explicit array again, so a group without children has [] and not null.
    Json children = Json::array();
    for (const PanelChild& child : group.children)
        children.push_back(Json{{"id", child.id},
                                {"label", child.label},
                                {"detail", optional(child.detail)},
                                {"hint", child.hint},
                                {"goTo", optionalAction(child.goTo)}});
    return Json{{"header", header},     {"children", children},     {"working", group.working},
                {"waiting", group.waiting}, {"idle", group.idle}, {"rule", std::string(codedName(group.rule))}};
}

Json groupsJson(const std::vector<PanelGroup>& groups) {
    Json list = Json::array();
    for (const PanelGroup& group : groups) list.push_back(groupJson(group));
    return list;
}

} // namespace

// The folder comes from a macro that has to be defined when this is compiled, so it is fixed in
// the program and not looked up at run time.
std::filesystem::path panelFixtures() {
    return VELKARO_PANEL_FIXTURES;
}

// Nothing at the top level is required, so {} is a valid fixture and a test need state only what
// matters to it. Members are read in a fixed order and the first bad one ends the reading, so a
// fixture with several mistakes shows them one at a time.
Decoded<PanelInput> panelInputFromJson(const Json& value) {
    const Json* object = nullptr;
    VELKARO_TRY(object, objectNamed(value, "panel input",
                                    {"decision", "mode", "labels", "hints", "hosts", "calendar", "locale",
                                     "pausedUntil", "clock", "settings", "flagLeftOn", "lidClosedNeedsSetup",
                                     "helperNotResponding", "helperRepairTried", "helperLost",
                                     "lidClosedHintDismissed", "reachableUntil", "enabled", "onBattery",
                                     "macSleep", "batteryPercent", "sleepNote", "holdFailure"}));
    PanelInput input;
    // Nested objects are read only if present; otherwise the field keeps the value PanelInput
    // starts with.
    if (const Json* d = json::member(*object, "decision")) VELKARO_TRY(input.decision, decision(*d));
    std::optional<std::string> mode;
    VELKARO_TRY(mode, json::optionalString(*object, "mode"));
    if (mode) {
        const std::optional<AwakeMode> known = awakeMode(*mode);
        if (!known) return failure("unknown mode " + *mode);
        input.mode = *known;
    }
    VELKARO_TRY(input.labels, byIdentity<std::string>(*object, "labels", text));
    VELKARO_TRY(input.hints, byIdentity<SessionHint>(*object, "hints", sessionHint));
    VELKARO_TRY(input.hosts, byIdentity<std::string>(*object, "hosts", text));
    // Used for the time zone and then the locale. The second read clears it when "locale" is
    // absent, so a zone name can't end up as the locale.
    std::optional<std::string> id;
    VELKARO_TRY(id, json::optionalString(*object, "calendar"));
    if (id) input.calendar.timeZone = *id;
    VELKARO_TRY(id, json::optionalString(*object, "locale"));
    if (id) input.locale.id = *id;
    VELKARO_TRY(input.pausedUntil, json::optionalDouble(*object, "pausedUntil"));
    VELKARO_TRY(input.clock.entries, byIdentity<StateClock::Entry>(*object, "clock", clockEntry));
    if (const Json* settings = json::member(*object, "settings"))
        VELKARO_TRY(input.settings, DetectionSettings::fromJson(*settings));
    VELKARO_TRY(input.flagLeftOn, flag(*object, "flagLeftOn", false));
    VELKARO_TRY(input.lidClosedNeedsSetup, flag(*object, "lidClosedNeedsSetup", false));
    VELKARO_TRY(input.helperNotResponding, flag(*object, "helperNotResponding", false));
    VELKARO_TRY(input.helperRepairTried, flag(*object, "helperRepairTried", false));
    VELKARO_TRY(input.helperLost, flag(*object, "helperLost", false));
    VELKARO_TRY(input.lidClosedHintDismissed, flag(*object, "lidClosedHintDismissed", false));
    VELKARO_TRY(input.reachableUntil, json::optionalDouble(*object, "reachableUntil"));
    // This is the one flag read here that is true when absent; a fixture for the switched-off
    // panel has to say false.
    VELKARO_TRY(input.enabled, flag(*object, "enabled", true));
    VELKARO_TRY(input.onBattery, flag(*object, "onBattery", false));
    if (const Json* mac = json::member(*object, "macSleep")) VELKARO_TRY(input.macSleep, macSleep(*mac));
    std::optional<std::int64_t> percent;
    VELKARO_TRY(percent, json::optionalInt(*object, "batteryPercent"));
    // An unstated percentage leaves the field as it was, so a missing battery reading isn't
    // mistaken for 0 percent.
    if (percent) input.batteryPercent = static_cast<int>(*percent);
    if (const Json* note = json::member(*object, "sleepNote")) {
        // The note is read in full before the input is touched, and its error is passed on with
        // the text unchanged.
        auto read = sleepNote(*note);
        if (!read) return failure(read.error());
        input.sleepNote = std::move(*read);
    }
    VELKARO_TRY(input.holdFailure, json::optionalString(*object, "holdFailure"));
    return input;
}

Decoded<PanelInput> readPanelFixture(const std::filesystem::path& path) {
    // Checked before reading, so a missing path or a folder is reported as having no fixture,
    // apart from a file that exists but can't be read.
    if (!std::filesystem::is_regular_file(path)) return failure("no fixture " + path.string());
    const auto bytes = readWholeFile(path);
    if (!bytes) return failure("cannot read " + path.string() + ": " + bytes.error().message());
    const std::optional<Json> parsed = json::parse(*bytes);
    if (!parsed) return failure(path.string() + " is not JSON");
    auto input = panelInputFromJson(*parsed);
    // The readers know only the JSON, so the path is added here; a bad mode in a.json reads
    // "a.json: unknown mode x".
    if (!input) return failure(path.string() + ": " + input.error());
    return input;
}

// Writes the same set of top-level keys for any state, with null for absent values and [] for
// empty lists, so two outputs can be compared key by key. The battery is spelled out in place, and
// its empty side is an explicit Json so that both sides of the choice have one type.
Json panelStateJson(const PanelState& state) {
    return Json{
        {"pose", poseJson(state.pose)},
        {"title", state.title},
        {"subtitle", state.subtitle},
        {"attention", attentionJson(state.attention)},
        {"sleepNote", attentionJson(state.sleepNote)},
        {"battery", state.battery ? Json{{"percent", state.battery->percent},
                                         {"floor", optional(state.battery->floor)},
                                         {"level", levelName(state.battery->level)}}
                                  : Json(nullptr)},
        {"groups", groupsJson(state.groups)},
        {"moreIdle", groupsJson(state.moreIdle)},
        {"emptyText", optional(state.emptyText)},
        {"emptyAction", optionalAction(state.emptyAction)},
        {"pausedLabel", optional(state.pausedLabel)},
        {"reachableLabel", optional(state.reachableLabel)},
        {"reachableActions", actionsJson(state.reachableActions)},
        {"reachableCost", optional(state.reachableCost)},
        {"menuBarAccessibilityLabel", optional(state.menuBarAccessibilityLabel)},
    };
}

} // namespace velkaro::testing
