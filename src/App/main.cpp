// Takes one census snapshot, matches it against the agent catalog and prints one line per
// agent instance: agent id, role, root pid and the number of processes in the instance.
#include "Detection/AgentCatalog.hpp"
#include "Detection/SystemProcessCensus.hpp"

#include <cstdio>

int main() {
    using namespace velkaro;
    SystemProcessCensus census;
    const auto rows = census.snapshot();
    if (!rows) {
        std::fprintf(stderr, "The process table could not be read.\n");
        return 1;
    }
    const AgentCatalog& catalog = AgentCatalog::standard();
    std::unordered_map<std::int32_t, AgentMatch> matches;
    for (const auto& row : *rows) {
        if (auto match = catalog.match(row, /*userNames=*/{})) matches.emplace(row.pid, std::move(*match));
    }
    for (const auto& instance : AgentCatalog::instances(*rows, matches)) {
        std::printf("%s %s %d %zu\n", instance.definition->id.c_str(),
                    std::string(codedName(instance.role)).c_str(), instance.rootPID, instance.rows.size());
    }
    return 0;
}
