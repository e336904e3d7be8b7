/*
 * Turns detection settings into a JSON object and back, with reading far stricter about types than
 * about ranges. Reading runs through small helpers that each return either a value or an error
 * text, and the first error ends the read, so a caller gets complete settings or none. A number
 * outside its range is repaired instead of refused. Writing applies no bounds, so a value can
 * change on its first trip out and back. Both directions spell the keys separately and must stay
 * in step, since a key known to one side alone loses its value.
 */
#include "Detection/DetectionSettings.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velkaro {
namespace {

using json::Decoded;
using json::Json;

// A missing, null, non-finite or too small value takes the default; a larger one is capped.
Decoded<double> duration(const Json& object, std::string_view key, double fallback) {
    const Json* value = json::member(object, key);
    if (!value) return fallback;
    // A wrong type is an error, unlike a number out of range: "300" in quotes fails the read,
    // while 0.5 merely yields the fallback.
    if (!value->is_number()) return std::unexpected("Expected a number for key \"" + std::string(key) + "\"");
    const double seconds = value->get<double>();
    // The finite test must stand beside the comparison, because NaN compares false with everything
    // and would pass the lower bound. An infinite value takes the fallback here and so never
    // reaches the cap below.
    if (!std::isfinite(seconds) || seconds < DetectionSettings::shortestDuration) return fallback;
    // Only the upper end is capped: 100000 becomes 86400, whereas 0.5 was replaced by the fallback
    // above and not raised to 1.
    return std::min(seconds, DetectionSettings::longestDuration);
}

// The read has two layers: the outer one holds a type error, which is passed on, and the inner one
// is empty when there is no value, which selects the fallback. A stored false is a value and wins
// over a fallback of true.
Decoded<bool> flag(const Json& object, std::string_view key, bool fallback) {
    auto value = json::optionalBool(object, key);
    if (!value) return std::unexpected(value.error());
    return value->value_or(fallback);
}

// An absent key gives an empty map, which means every agent is automatic. One entry that is not a
// string or names no known rule discards the entries already collected, so no partial rule set
// gets out.
Decoded<std::map<std::string, AgentRule>> rules(const Json& object) {
    std::map<std::string, AgentRule> result;
    const Json* value = json::member(object, "agentRules");
    if (!value) return result;
    if (!value->is_object()) return std::unexpected(std::string("Expected an object for key \"agentRules\""));
    for (const auto& [agentID, raw] : value->items()) {
        auto text = json::asString(raw);
        if (!text) return std::unexpected("Expected a rule for agent \"" + agentID + "\"");
        auto rule = decodeName<AgentRule>(*text);
        if (!rule) return std::unexpected(rule.error());
        result.emplace(agentID, *rule);
    }
    return result;
}

// Order and duplicates are kept as stored. As with the rules, a single element of the wrong type
// fails the whole list.
Decoded<std::vector<std::string>> names(const Json& object) {
    std::vector<std::string> result;
    const Json* value = json::member(object, "userAgentNames");
    if (!value) return result;
    if (!value->is_array())
        return std::unexpected(std::string("Expected an array for key \"userAgentNames\""));
    for (const auto& element : *value) {
        auto text = json::asString(element);
        if (!text) return std::unexpected(std::string("Expected strings in \"userAgentNames\""));
        result.push_back(std::move(*text));
    }
    return result;
}

} // namespace

// Values go out as they are, without the bounds that reading applies: a waitingHold of 0.5 is
// written as 0.5 and comes back as 300.
Json DetectionSettings::toJson() const {
    Json rulesObject = Json::object();
    for (const auto& [agentID, rule] : agentRules)
        rulesObject[agentID] = std::string(codedName(rule));
    Json object = Json::object();
    object["releaseAfterState"] = releaseAfterState;
    object["releaseAfterActivity"] = releaseAfterActivity;
    object["waitingHold"] = waitingHold;
    object["weakEvidenceCap"] = weakEvidenceCap;
    object["batteryFloorPercent"] = batteryFloorPercent;
    object["batteryFloorEnabled"] = batteryFloorEnabled;
    object["stayAwakeLidClosedOnBattery"] = stayAwakeLidClosedOnBattery;
    object["displayOffLidClosed"] = displayOffLidClosed;
    object["dimAsLidCloses"] = dimAsLidCloses;
    object["stayAwakeForRemoteAccess"] = stayAwakeForRemoteAccess;
    object["agentRules"] = std::move(rulesObject);
    object["userAgentNames"] = userAgentNames;
    return object;
}

Decoded<DetectionSettings> DetectionSettings::fromJson(const Json& object) {
    if (!object.is_object())
        return std::unexpected(std::string("Expected an object for the detection settings"));
    const DetectionSettings defaults;
    DetectionSettings s;

    // Member pointers tie each key to its field, so one loop handles all durations and takes each
    // fallback from the same field of the default object. A new duration needs a row here and a
    // line in toJson.
    static constexpr std::pair<const char*, double DetectionSettings::*> durations[] = {
        {"releaseAfterState", &DetectionSettings::releaseAfterState},
        {"releaseAfterActivity", &DetectionSettings::releaseAfterActivity},
        {"waitingHold", &DetectionSettings::waitingHold},
        {"weakEvidenceCap", &DetectionSettings::weakEvidenceCap},
    };
    for (const auto& [key, field] : durations) {
        auto value = duration(object, key, defaults.*field);
        if (!value) return std::unexpected(value.error());
        s.*field = *value;
    }

    auto floor = json::optionalInt(object, "batteryFloorPercent");
    if (!floor) return std::unexpected(floor.error());
    // Unlike a duration, a floor that is too low moves to the nearest bound instead of the
    // default: 3 becomes 5 and 80 becomes 50. With no value the field keeps its initial 20.
    if (*floor) s.batteryFloorPercent = std::clamp(**floor, lowestBatteryFloor, highestBatteryFloor);

    // A second table is needed because a pointer to a bool member has a different type from a
    // pointer to a double member.
    static constexpr std::pair<const char*, bool DetectionSettings::*> switches[] = {
        {"batteryFloorEnabled", &DetectionSettings::batteryFloorEnabled},
        {"stayAwakeLidClosedOnBattery", &DetectionSettings::stayAwakeLidClosedOnBattery},
        {"displayOffLidClosed", &DetectionSettings::displayOffLidClosed},
        {"dimAsLidCloses", &DetectionSettings::dimAsLidCloses},
        {"stayAwakeForRemoteAccess", &DetectionSettings::stayAwakeForRemoteAccess},
    };
    for (const auto& [key, field] : switches) {
        auto value = flag(object, key, defaults.*field);
        if (!value) return std::unexpected(value.error());
        s.*field = *value;
    }

    auto agentRulesRead = rules(object);
    if (!agentRulesRead) return std::unexpected(agentRulesRead.error());
    s.agentRules = std::move(*agentRulesRead);
    auto namesRead = names(object);
    if (!namesRead) return std::unexpected(namesRead.error());
    s.userAgentNames = std::move(*namesRead);
    return s;
}

} // namespace velkaro
