/*
 * Holds the sessions of one agent process in memory, turns them to and from JSON, and answers
 * questions about them. On the writing side, `apply` changes one entry of `sessions` per hook
 * event, first asking `isOlder` whether the event came out of order and then calling `prune`. On
 * the reading side, `decode` rebuilds the struct and `summary` boils the sessions down to one
 * state, which depends on the time passed in. None of this reads a clock, so the caller's `now` or
 * `at` decides every age. State names stay plain text in the struct and are interpreted when a
 * summary is made.
 */
#include "Detection/Hooks/HookStateFile.hpp"

#include "Platform/Json.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velkaro {
namespace {

constexpr double futureSlack = 5.0;        // seconds a record may lie in the future and still count
constexpr double unstampedSlack = 5.0;     // seconds a stored "at" may lie after an event and hold it back
constexpr double stampSlack = 5000.0;      // plug-in milliseconds a newer stored stamp holds an event back
constexpr double sessionLifetime = 86400.; // seconds from the event after which a session is dropped
constexpr std::size_t maxSessions = 64;

using json::Json;

template <class T> std::expected<T, std::string> fail(std::string message) {
    return std::unexpected(std::move(message));
}

// Members are checked in a fixed order and the first failure is returned, so a session is built
// completely or not at all. The text of "state" is not checked here, which lets a name this
// program does not know survive decoding and encoding.
std::expected<HookStateFile::Session, std::string> decodeSession(const std::string& key, const Json& object) {
    if (!object.is_object()) return fail<HookStateFile::Session>("Session \"" + key + "\" is not an object");
    HookStateFile::Session session;
    auto state = json::requiredString(object, "state");
    if (!state) return fail<HookStateFile::Session>(state.error());
    auto event = json::requiredString(object, "event");
    if (!event) return fail<HookStateFile::Session>(event.error());
    auto at = json::requiredDouble(object, "at");
    if (!at) return fail<HookStateFile::Session>(at.error());
    auto ts = json::optionalDouble(object, "ts");
    if (!ts) return fail<HookStateFile::Session>(ts.error());
    auto seq = json::optionalInt(object, "seq");
    if (!seq) return fail<HookStateFile::Session>(seq.error());
    auto inst = json::optionalString(object, "inst");
    if (!inst) return fail<HookStateFile::Session>(inst.error());
    session.state = std::move(*state);
    session.event = std::move(*event);
    session.at = *at;
    session.ts = *ts;
    session.seq = *seq;
    session.inst = std::move(*inst);
    return session;
}

std::optional<ReportedState> knownState(const std::string& name) {
    auto decoded = decodeName<ReportedState>(name);
    if (!decoded) return std::nullopt;
    return *decoded;
}

// Whether a `set` event at `now` with `stamp` is older than the stored session.
bool isOlder(const HookStateFile::Session& stored, Date now, const std::optional<HookStamp>& stamp) {
    if (stamp && stored.ts && stored.seq) {
        // With the same `inst` on both sides the sequence number decides alone and the times are
        // not looked at. With 7 stored, 6 is held back, while 7 or 8 is applied.
        if (stamp->inst && stored.inst && *stamp->inst == *stored.inst) return stamp->seq < *stored.seq;
        // With a different or absent `inst`, `ts` is compared first and `seq` breaks a tie.
        const bool storedNewer =
            *stored.ts > stamp->ts || (*stored.ts == stamp->ts && stamp->seq < *stored.seq);
        // A stored stamp too far ahead does not block the session. With 20000 stored, an event
        // stamped 16000 is held back (4000 behind), but one stamped 14000 is applied (6000
        // behind).
        return storedNewer && *stored.ts - stamp->ts <= stampSlack;
    }
    // The fallback when either side lacks a stamp. With 100 stored, an event at 97 is held back;
    // one at 94 is applied, as is one at exactly 100.
    return stored.at > now && stored.at - now <= unstampedSlack;
}

void prune(std::map<std::string, HookStateFile::Session>& sessions, Date now) {
    // The distance counts in both directions, so records far in the future go too. Writing the
    // test as a negated "less than" also drops a NaN date, for which every comparison is false;
    // the sort below needs dates that can be ordered.
    std::erase_if(sessions,
                  [now](const auto& entry) { return !(std::fabs(now - entry.second.at) < sessionLifetime); });
    if (sessions.size() <= maxSessions) return;
    std::vector<std::pair<std::string, HookStateFile::Session>> ordered(sessions.begin(), sessions.end());
    // Latest first, so the cut below removes the oldest. Being stable, the sort keeps equal dates
    // in key order, which makes the choice at the limit repeatable.
    std::ranges::stable_sort(ordered, [](const auto& a, const auto& b) { return a.second.at > b.second.at; });
    ordered.erase(ordered.begin() + maxSessions, ordered.end()); // resize() does not build with clang 16
    sessions = std::map<std::string, HookStateFile::Session>(ordered.begin(), ordered.end());
}

} // namespace

std::filesystem::path HookStateFile::directory(const EnvironmentLookup& environment) {
    return Places::resolve(environment).hookFolder;
}

std::string HookStateFile::sessionKey(std::optional<std::string_view> id) {
    // Four letters cannot collide with a hashed key, which has 16 characters.
    if (!id || id->empty()) return "none";
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : *id) {
        // Without the cast, a byte above 0x7f would be sign-extended where `char` is signed and
        // flip the upper bits of the hash, giving other keys on other platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string key(16, '0');
    // Fills the key from its last digit to its first, so leading zeros stay: a hash of 0x1f gives
    // fourteen zeros and then "1f".
    for (int i = 15; i >= 0; --i, hash >>= 4)
        key[static_cast<std::size_t>(i)] = digits[hash & 0xf];
    return key;
}

std::expected<HookStateFile, std::string> HookStateFile::decode(std::string_view bytes) {
    const auto document = json::parse(bytes);
    if (!document || !document->is_object()) return fail<HookStateFile>("Not a JSON object");
    HookStateFile file;
    auto v = json::requiredInt(*document, "v");
    if (!v) return fail<HookStateFile>(v.error());
    auto agent = json::requiredString(*document, "agent");
    if (!agent) return fail<HookStateFile>(agent.error());
    auto pid = json::requiredInt(*document, "pid");
    if (!pid) return fail<HookStateFile>(pid.error());
    // Checked before the narrowing cast further down, which would otherwise turn a large number
    // into some other process id. Zero and negative values pass.
    if (*pid < std::numeric_limits<std::int32_t>::min() || *pid > std::numeric_limits<std::int32_t>::max())
        return fail<HookStateFile>("Expected a 32-bit integer for key \"pid\"");
    auto start = json::requiredDouble(*document, "start");
    if (!start) return fail<HookStateFile>(start.error());
    auto boot = json::optionalDouble(*document, "boot");
    if (!boot) return fail<HookStateFile>(boot.error());
    const Json* sessions = json::member(*document, "sessions");
    if (!sessions) return fail<HookStateFile>("No value for key \"sessions\"");
    if (!sessions->is_object()) return fail<HookStateFile>("Expected an object for key \"sessions\"");
    for (const auto& [key, value] : sessions->items()) {
        // One bad session fails the whole file; there is no partial result.
        auto session = decodeSession(key, value);
        if (!session) return fail<HookStateFile>(session.error());
        file.sessions.emplace(key, std::move(*session));
    }
    file.v = *v;
    file.agent = std::move(*agent);
    file.pid = static_cast<std::int32_t>(*pid);
    file.start = *start;
    file.boot = *boot;
    return file;
}

std::optional<std::string> HookStateFile::encode() const {
    Json sessionsObject = Json::object();
    for (const auto& [key, session] : sessions) {
        Json record{{"state", session.state}, {"event", session.event}, {"at", session.at}};
        // Optional members are left out when unset rather than written as null.
        if (session.ts) record["ts"] = *session.ts;
        if (session.seq) record["seq"] = *session.seq;
        if (session.inst) record["inst"] = *session.inst;
        sessionsObject[key] = std::move(record);
    }
    Json document{
        {"v", v}, {"agent", agent}, {"pid", pid}, {"start", start}, {"sessions", std::move(sessionsObject)}};
    if (boot) document["boot"] = *boot;
    return json::dump(document);
}

std::optional<HookStateFile::Summary> HookStateFile::summary(Date now, double freshness, double workingLimit,
                                                             const std::map<std::string, Date>& ended) const {
    std::optional<Summary> newest;          // the newest usable record, whatever its state
    std::optional<Summary> freshByState[3]; // the newest fresh record of each state, in state order
    for (const auto& [key, session] : sessions) {
        const auto state = knownState(session.state);
        if (!state) continue; // not a state this reader knows
        Summary record{*state, session.at};
        if (record.state == ReportedState::working) {
            // Only a strictly later end counts, and the record takes over its date, so its age is
            // then measured from the end. Working at 100 with an end at 130 becomes idle at 130;
            // an end at 100 changes nothing.
            const auto end = ended.find(key);
            if (end != ended.end() && end->second > record.at) record = {ReportedState::idle, end->second};
        }
        if (!newest || record.at > newest->at) newest = record;

        const double age = now - record.at;
        bool fresh = age >= -futureSlack;
        // Taking the larger limit means a short `workingLimit` cannot make working sessions expire
        // before idle ones. With `freshness` 30 and `workingLimit` 600, a record 500 seconds old
        // is fresh when working and stale when idle.
        if (record.state == ReportedState::working) fresh = fresh && age <= std::max(freshness, workingLimit);
        if (record.state == ReportedState::idle) fresh = fresh && age <= freshness;
        if (!fresh) continue;
        // The enum's value is the index, so the three states must be numbered 0 to 2 in order of
        // priority.
        auto& best = freshByState[static_cast<int>(record.state)];
        if (!best || record.at > best->at) best = record;
    }
    // Priority beats date: a fresh working record at 100 wins over a fresh idle one at 110.
    for (const auto& best : freshByState)
        if (best) return best;
    // Empty when no session has a known state.
    return newest;
}

std::map<std::string, Date> HookStateFile::stops(Date now) const {
    std::map<std::string, Date> result;
    // There is no lower age limit. The result has the form `summary` takes as `ended`.
    for (const auto& [key, session] : sessions)
        if (session.state == "idle" && session.at <= now + futureSlack) result.emplace(key, session.at);
    return result;
}

void HookStateFile::apply(const HookAction& action, const std::string& session, const std::string& event,
                          Date at, const std::optional<HookStamp>& stamp) {
    switch (action.kind) {
    case HookAction::Kind::ignore:
        // Leaves before pruning, so an ignored event changes nothing at all.
        return;
    case HookAction::Kind::end:
        sessions.erase(session);
        break;
    case HookAction::Kind::set: {
        const auto existing = sessions.find(session);
        if (existing != sessions.end() && isOlder(existing->second, at, stamp)) return;
        // The record is replaced whole. An event without a stamp therefore clears the stored one,
        // and the next comparison falls back to "at".
        Session record{
            std::string(codedName(action.state)), event, at, std::nullopt, std::nullopt, std::nullopt};
        if (stamp) {
            record.ts = stamp->ts;
            record.seq = stamp->seq;
            record.inst = stamp->inst;
        }
        sessions[session] = std::move(record);
        break;
    }
    }
    // Runs after the insertion, with the event's own time as the reference, so the day limit
    // cannot drop the session just set.
    prune(sessions, at);
}

} // namespace velkaro
