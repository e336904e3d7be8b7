#pragma once

#include "Detection/NameCoded.hpp"
#include "Platform/Json.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

// The user's rule for one agent. `automatic` lets the verdict rules decide.
enum class AgentRule { automatic, alwaysWorkingWhileOpen, ignore };

// The raw values (also the JSON form), in case order: the order the pickers list them.
template <> struct NameTable<AgentRule> {
    static constexpr std::string_view typeName = "AgentRule";
    static constexpr std::array<std::pair<AgentRule, std::string_view>, 3> entries{{
        {AgentRule::automatic, "automatic"},
        {AgentRule::alwaysWorkingWhileOpen, "alwaysWorkingWhileOpen"},
        {AgentRule::ignore, "ignore"},
    }};
};

inline constexpr std::array<AgentRule, 3> allAgentRules{AgentRule::automatic,
                                                        AgentRule::alwaysWorkingWhileOpen, AgentRule::ignore};

// The user's detection and safety choices. Every field at its default is what the program
// uses when nothing usable is stored.
struct DetectionSettings {
    // Bounds of the four durations after reading, in seconds.
    static constexpr double shortestDuration = 1;
    static constexpr double longestDuration = 86400;
    static constexpr std::int64_t lowestBatteryFloor = 5;
    static constexpr std::int64_t highestBatteryFloor = 50;

    double releaseAfterState = 120;    // hold after an agent that states its state stops working
    double releaseAfterActivity = 300; // how long a sign of activity counts as recent
    double waitingHold = 300;          // hold while an agent waits for the user
    double weakEvidenceCap = 1800;     // how long processor use alone may count as work
    std::int64_t batteryFloorPercent = 20;
    bool batteryFloorEnabled = true;
    bool stayAwakeLidClosedOnBattery = true;
    bool displayOffLidClosed = true;
    bool dimAsLidCloses = true;
    bool stayAwakeForRemoteAccess = true;
    std::map<std::string, AgentRule> agentRules; // by agent id; an absent id is `automatic`
    std::vector<std::string> userAgentNames;     // process names the user added as agents

    [[nodiscard]] AgentRule rule(std::string_view agentID) const {
        const auto it = agentRules.find(std::string(agentID));
        return it == agentRules.end() ? AgentRule::automatic : it->second;
    }

    // The JSON object with all twelve keys, named after the fields.
    [[nodiscard]] json::Json toJson() const;
    // Missing or null keys take their defaults; durations that are not finite or below 1
    // take their defaults and are capped at 86400; the battery floor is clamped to 5...50.
    // A value of the wrong JSON type or an unknown rule fails the whole object.
    [[nodiscard]] static json::Decoded<DetectionSettings> fromJson(const json::Json& object);

    bool operator==(const DetectionSettings&) const = default;
};

} // namespace velkaro
