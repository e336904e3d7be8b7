/*
 * Walks from a process up through its parents until it meets the pid of a running application.
 */
#include "App/AgentOwner.hpp"

#include "Detection/SystemProcessCensus.hpp"

namespace velkaro {

std::unordered_set<std::int32_t> AgentOwner::runningApps(DesktopFacts& desktop) {
    return desktop.applicationPids();
}

std::optional<std::int32_t> AgentOwner::resolve(std::int32_t pid,
                                                const std::unordered_set<std::int32_t>& apps,
                                                const std::filesystem::path& procRoot) {
    std::int32_t current = pid;
    for (int step = 1; step <= maxSteps; ++step) {
        if (apps.contains(current)) return current;
        const auto row = SystemProcessCensus::row(current, procRoot);
        if (!row || row->pid != current) return std::nullopt;
        // step counts the agent itself, so with maxSteps at 32 the last pid tested is the 31st
        // ancestor, and its parent is not followed.
        if (row->ppid < 2 || row->ppid == current || step == maxSteps) return std::nullopt;
        current = row->ppid;
    }
    return std::nullopt;
}

} // namespace velkaro
