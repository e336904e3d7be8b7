#pragma once

#include "Platform/DesktopFacts.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_set>

namespace velkaro {

// Finds the regular application that owns an agent process.
struct AgentOwner {
    AgentOwner() = delete;

    static constexpr int maxSteps = 32;

    // The pids of the running regular applications.
    [[nodiscard]] static std::unordered_set<std::int32_t> runningApps(DesktopFacts& desktop);
    // The agent itself or the nearest of up to 31 ancestors that is in `apps`, each read
    // afresh from the process table; none when a process cannot be read or the chain ends
    // (a parent below 2, a process that is its own parent) before one is met.
    [[nodiscard]] static std::optional<std::int32_t> resolve(std::int32_t pid,
                                                             const std::unordered_set<std::int32_t>& apps,
                                                             const std::filesystem::path& procRoot = "/proc");
};

} // namespace velkaro
