#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velkaro {

// When the machine is kept awake. Stored as the text of the same spelling.
enum class AwakeMode {
    always,       // whenever keeping awake is on, with or without agents
    agentOpen,    // also while an agent is merely open
    agentWorking, // only while agents work, wait within their hold time, or just finished
};

inline constexpr std::array<AwakeMode, 3> allAwakeModes{AwakeMode::always, AwakeMode::agentOpen,
                                                        AwakeMode::agentWorking};

[[nodiscard]] constexpr std::string_view storedText(AwakeMode mode) {
    switch (mode) {
    case AwakeMode::always:
        return "always";
    case AwakeMode::agentOpen:
        return "agentOpen";
    case AwakeMode::agentWorking:
        return "agentWorking";
    }
    return {};
}

// Exact, case-sensitive; any other text gives no mode (the caller supplies the default).
[[nodiscard]] constexpr std::optional<AwakeMode> awakeMode(std::string_view stored) {
    for (const AwakeMode mode : allAwakeModes)
        if (storedText(mode) == stored) return mode;
    return std::nullopt;
}

} // namespace velkaro
