/*
 * Converts evidence records to compact JSON and back, one encode and one decode function per
 * record. A frame holds its agents and a context, and an agent may hold a state report, so the
 * functions nest the same way and hand one date coding down to every level that has dates.
 * Encoding leaves out values equal to their default, and decoding puts the same default back; the
 * two sides therefore have to agree on both key and default. Decoding builds a local record and
 * returns it only when all its parts were read, so an error deep inside an agent fails the whole
 * frame.
 */
#include "Detection/EvidenceCoding.hpp"

#include <cmath>
#include <limits>

namespace velkaro::EvidenceCoding {
namespace {

using json::Decoded;
using json::Json;

// Keeps three outcomes apart: an error for a wrong type or unknown name, an empty optional for no
// value, and otherwise the decoded value. Callers rely on this to apply a default to absence alone
// and never to a bad name.
template <class T> Decoded<std::optional<T>> optionalNamed(const Json& object, std::string_view key) {
    auto text = json::optionalString(object, key);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<T>{};
    auto value = decodeName<T>(**text);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>{*value};
}

// Adds one rule to optionalNamed: an empty result becomes an error that names the key.
template <class T> Decoded<T> requiredNamed(const Json& object, std::string_view key) {
    auto value = optionalNamed<T>(object, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected("No value for key \"" + std::string(key) + "\"");
    return **value;
}

Decoded<std::optional<Date>> optionalDate(const Json& object, std::string_view key, const DateCoding& dates) {
    const Json* value = json::member(object, key);
    if (!value) return std::optional<Date>{};
    // The coding reports an unusable value as empty, which is the same shape as an absent date.
    // Turning it into an error here keeps a malformed date from passing as a missing one.
    auto date = dates.read(*value);
    if (!date) return std::unexpected("Expected a date for key \"" + std::string(key) + "\"");
    // The date is present at this point, so the result is a success holding a filled optional.
    return date;
}

Decoded<Date> requiredDate(const Json& object, std::string_view key, const DateCoding& dates) {
    auto date = optionalDate(object, key, dates);
    if (!date) return std::unexpected(date.error());
    if (!*date) return std::unexpected("No value for key \"" + std::string(key) + "\"");
    return **date;
}

// Every optional key of these records is a flag, a count or a value with a fixed default.
template <class T> Decoded<T> withDefault(Decoded<std::optional<T>> read, T fallback) {
    if (!read) return std::unexpected(read.error());
    return read->value_or(fallback);
}

// A false flag leaves no key behind. This works only because the decoders read each of these flags
// with a default of false.
void setIfTrue(Json& object, const char* key, bool value) {
    if (value) object[key] = true;
}


} // namespace

DateCoding DateCoding::secondsSince1970() {
    return {[](Date date) { return Json(date); }, [](const Json& value) { return json::asDouble(value); }};
}

DateCoding DateCoding::millisecondSeconds() {
    // Rounding loses detail for good: 1.2346 becomes 1234.6, then 1235, and is written as 1.235. A
    // record written this way may therefore differ from the original after decoding.
    return {[](Date date) { return Json(std::round(date * 1000) / 1000); },
            [](const Json& value) { return json::asDouble(value); }};
}

// State, seen and source are written without condition because decodeReport refuses a report that
// lacks one of them.
Json encode(const StateReport& report, const DateCoding& dates) {
    Json object = Json::object();
    object["state"] = std::string(codedName(report.state));
    if (report.since) object["since"] = dates.write(*report.since);
    object["seen"] = dates.write(report.observedAt);
    object["source"] = std::string(codedName(report.source));
    if (report.detail) object["detail"] = *report.detail;
    setIfTrue(object, "over", report.turnEnded);
    setIfTrue(object, "err", report.failed);
    return object;
}

Json encode(const AgentEvidence& e, const DateCoding& dates) {
    Json object = Json::object();
    object["id"] = e.agentID;
    object["name"] = e.displayName;
    object["level"] = std::string(codedName(e.level));
    // Kind and role are left out when they equal cli and session. Changing either default here
    // without changing it in decodeEvidence would make such records read back with another
    // meaning.
    if (e.kind != AgentDefinition::Kind::cli) object["kind"] = std::string(codedName(e.kind));
    if (e.role != AgentRole::session) object["role"] = std::string(codedName(e.role));
    object["pid"] = e.pid;
    object["start"] = e.startTime;
    if (e.reported) object["rep"] = encode(*e.reported, dates);
    // For these plain numbers zero and absent mean the same, so a zero is dropped and returns as
    // zero.
    if (e.backgroundJobsWorking != 0) object["jobs"] = e.backgroundJobsWorking;
    if (e.childCommands != 0) object["cmds"] = e.childCommands;
    if (e.busyChildCommands != 0) object["busy"] = e.busyChildCommands;
    if (e.subtreeCPUSeconds != 0) object["cpu"] = e.subtreeCPUSeconds;
    if (e.sampleInterval != 0) object["dt"] = e.sampleInterval;
    // These are optionals, where a measured 0 differs from no measurement. The test is for
    // presence, so a 0 is written and survives the round trip.
    if (e.energyNanojoules) object["nj"] = *e.energyNanojoules;
    if (e.logicalWriteBytes) object["wr"] = *e.logicalWriteBytes;
    if (e.fileActivityAt) object["file"] = dates.write(*e.fileActivityAt);
    setIfTrue(object, "pwr", e.ownsSleepAssertion);
    setIfTrue(object, "live", e.hasLiveSession);
    if (e.hookState) object["hook"] = std::string(codedName(*e.hookState));
    if (e.hookStateAt) object["hookAt"] = dates.write(*e.hookStateAt);
    setIfTrue(object, "hookSes", e.hookStateBySession);
    return object;
}

Json encode(const FrameContext& context) {
    Json object = Json::object();
    setIfTrue(object, "bat", context.onBattery);
    // Presence decides here as well, so a battery at 0 percent is still recorded and not confused
    // with an unknown level.
    if (context.batteryPercent) object["pct"] = *context.batteryPercent;
    setIfTrue(object, "lid", context.lidClosed);
    if (context.thermalState != 0) object["heat"] = context.thermalState;
    setIfTrue(object, "remote", context.remoteAccessDetected);
    setIfTrue(object, "chg", context.charging);
    return object;
}

Json encode(const EvidenceFrame& frame, const DateCoding& dates) {
    Json object = Json::object();
    object["v"] = frame.version;
    object["at"] = dates.write(frame.at);
    if (frame.awake) object["up"] = *frame.awake;
    // The array keeps the order of the frame's agents and is written even when empty. The context
    // is likewise always written, as an empty object when all its values are defaults.
    Json agents = Json::array();
    for (const auto& evidence : frame.agents)
        agents.push_back(encode(evidence, dates));
    object["agents"] = std::move(agents);
    object["ctx"] = encode(frame.context);
    return object;
}

Decoded<StateReport> decodeReport(const Json& object, const DateCoding& dates) {
    if (!object.is_object()) return std::unexpected(std::string("Expected an object for a state report"));
    StateReport report;
    // The reads name the same keys as the encode function for reports. Since and detail stay empty
    // when absent, while the two flags fall back to false.
    VELKARO_TRY(report.state, requiredNamed<ReportedState>(object, "state"));
    VELKARO_TRY(report.since, optionalDate(object, "since", dates));
    VELKARO_TRY(report.observedAt, requiredDate(object, "seen", dates));
    VELKARO_TRY(report.source, requiredNamed<StateReport::Source>(object, "source"));
    VELKARO_TRY(report.detail, json::optionalString(object, "detail"));
    VELKARO_TRY(report.turnEnded, withDefault(json::optionalBool(object, "over"), false));
    VELKARO_TRY(report.failed, withDefault(json::optionalBool(object, "err"), false));
    return report;
}

Decoded<AgentEvidence> decodeEvidence(const Json& object, const DateCoding& dates) {
    if (!object.is_object()) return std::unexpected(std::string("Expected an object for agent evidence"));
    AgentEvidence e;
    VELKARO_TRY(e.agentID, json::requiredString(object, "id"));
    VELKARO_TRY(e.displayName, json::requiredString(object, "name"));
    VELKARO_TRY(e.level, requiredNamed<AgentDefinition::Level>(object, "level"));
    VELKARO_TRY(e.kind, withDefault(optionalNamed<AgentDefinition::Kind>(object, "kind"),
                                    AgentDefinition::Kind::cli));
    VELKARO_TRY(e.role, withDefault(optionalNamed<AgentRole>(object, "role"), AgentRole::session));
    // The pid is read at 64 bits and checked before it is narrowed. A plain cast would wrap,
    // turning 4294967297 into 1 and giving the evidence the identity of another process.
    std::int64_t pid = 0;
    VELKARO_TRY(pid, json::requiredInt(object, "pid"));
    if (pid < std::numeric_limits<std::int32_t>::min() || pid > std::numeric_limits<std::int32_t>::max())
        return std::unexpected(std::string("Expected a 32-bit integer for key \"pid\""));
    e.pid = static_cast<std::int32_t>(pid);
    VELKARO_TRY(e.startTime, json::requiredDouble(object, "start"));
    // Without this key the agent simply has no report. A report that is present but malformed
    // fails the agent's whole evidence instead of being dropped.
    if (const Json* rep = json::member(object, "rep")) {
        auto report = decodeReport(*rep, dates);
        if (!report) return std::unexpected(report.error());
        e.reported = std::move(*report);
    }
    // The type is spelled out because the literal 0 is an int, and deducing one type from both it
    // and a 64-bit read would not compile. The 0.0 and false defaults below already match their
    // reads.
    VELKARO_TRY(e.backgroundJobsWorking, withDefault<std::int64_t>(json::optionalInt(object, "jobs"), 0));
    VELKARO_TRY(e.childCommands, withDefault<std::int64_t>(json::optionalInt(object, "cmds"), 0));
    VELKARO_TRY(e.busyChildCommands, withDefault<std::int64_t>(json::optionalInt(object, "busy"), 0));
    VELKARO_TRY(e.subtreeCPUSeconds, withDefault(json::optionalDouble(object, "cpu"), 0.0));
    VELKARO_TRY(e.sampleInterval, withDefault(json::optionalDouble(object, "dt"), 0.0));
    // These two get no default, so an absent key remains distinguishable from a recorded 0.
    VELKARO_TRY(e.energyNanojoules, json::optionalUInt(object, "nj"));
    VELKARO_TRY(e.logicalWriteBytes, json::optionalUInt(object, "wr"));
    VELKARO_TRY(e.fileActivityAt, optionalDate(object, "file", dates));
    VELKARO_TRY(e.ownsSleepAssertion, withDefault(json::optionalBool(object, "pwr"), false));
    VELKARO_TRY(e.hasLiveSession, withDefault(json::optionalBool(object, "live"), false));
    VELKARO_TRY(e.hookState, optionalNamed<ReportedState>(object, "hook"));
    VELKARO_TRY(e.hookStateAt, optionalDate(object, "hookAt", dates));
    VELKARO_TRY(e.hookStateBySession, withDefault(json::optionalBool(object, "hookSes"), false));
    return e;
}

// No key is required here, so an empty object decodes to a context with all its defaults, which is
// exactly what encode writes for one.
Decoded<FrameContext> decodeContext(const Json& object) {
    if (!object.is_object()) return std::unexpected(std::string("Expected an object for a frame context"));
    FrameContext context;
    VELKARO_TRY(context.onBattery, withDefault(json::optionalBool(object, "bat"), false));
    VELKARO_TRY(context.batteryPercent, json::optionalInt(object, "pct"));
    VELKARO_TRY(context.lidClosed, withDefault(json::optionalBool(object, "lid"), false));
    VELKARO_TRY(context.thermalState, withDefault<std::int64_t>(json::optionalInt(object, "heat"), 0));
    VELKARO_TRY(context.remoteAccessDetected, withDefault(json::optionalBool(object, "remote"), false));
    VELKARO_TRY(context.charging, withDefault(json::optionalBool(object, "chg"), false));
    return context;
}

Decoded<EvidenceFrame> decodeFrame(const Json& object, const DateCoding& dates) {
    if (!object.is_object()) return std::unexpected(std::string("Expected an object for an evidence frame"));
    EvidenceFrame frame;
    // A frame without a version counts as the current one, 1. A version that is present is kept as
    // read and not compared with the current one.
    VELKARO_TRY(frame.version,
                withDefault<std::int64_t>(json::optionalInt(object, "v"), EvidenceFrame::currentVersion));
    // The sample time is the only key a frame must have; there is no default moment that the rules
    // reading the frame could use as their present.
    VELKARO_TRY(frame.at, requiredDate(object, "at", dates));
    VELKARO_TRY(frame.awake, json::optionalDouble(object, "up"));
    // A missing list leaves the frame without agents, but a value that is not an array is an
    // error. One bad element fails the frame, so a shortened agent list is never returned as if it
    // were complete.
    if (const Json* agents = json::member(object, "agents")) {
        if (!agents->is_array()) return std::unexpected(std::string("Expected an array for key \"agents\""));
        for (const auto& element : *agents) {
            auto evidence = decodeEvidence(element, dates);
            if (!evidence) return std::unexpected(evidence.error());
            frame.agents.push_back(std::move(*evidence));
        }
    }
    // A frame without a context keeps the default one: not on battery, lid open, thermal state 0
    // and battery level unknown.
    if (const Json* context = json::member(object, "ctx"))
        VELKARO_TRY(frame.context, decodeContext(*context));
    return frame;
}


} // namespace velkaro::EvidenceCoding
