// Process activity evidence: what an agent instance's processes used since the previous
// sample, and which of its child commands run and which keep a processor busy.
#include "Detection/EvidenceCollector.hpp"
#include "Platform/Text.hpp"

#include <algorithm>
#include <string_view>

namespace velkaro {
namespace {

constexpr std::string_view cursorID = "cursor-desktop";
// A child command's processor samples are kept this long, and judged in two halves.
constexpr double windowLength = 10;
constexpr double recentLength = 5;
constexpr double busyShare = 0.01;

// The process that runs Cursor's extensions and the agent's tools: on macOS its plug-in
// helper, on Linux the main binary run as the Node service utility process.
bool isCursorPluginHost(const ProcessInfoRow& row) {
    const std::string_view path = row.executablePath;
    if (path.find("/Cursor.app/Contents/Frameworks/") != std::string_view::npos &&
        path.ends_with("/Cursor Helper (Plugin)"))
        return true;
    if (!path.ends_with("/usr/share/cursor/cursor")) return false;
    return std::ranges::any_of(row.arguments, [](const std::string& argument) {
        return argument == "--utility-sub-type=node.mojom.NodeService";
    });
}

} // namespace

bool EvidenceCollector::isBusy(const std::vector<CPUSample>& samples) {
    if (samples.empty()) return false;
    double cpu = 0;
    double intervals = 0;
    for (const CPUSample& sample : samples) {
        cpu += sample.cpuSeconds;
        intervals += sample.interval;
    }
    if (!(intervals > 0)) return false;
    return cpu / intervals >= busyShare;
}

void EvidenceCollector::noteUse(const AgentInstance& instance, const Matches& matches, double interval,
                                Date now, AgentEvidence& evidence, std::set<ProcessIdentity>& liveUnits) {
    const bool cursor = instance.definition->id == cursorID;

    // Whole-instance usage, only when the agent was seen in the previous sample.
    bool usage = false;
    if (interval > 0 && previousRows_.contains(instance.identity())) {
        const ProcessDelta delta = ProcessCensus::delta(instance.rows, previousRows_);
        evidence.sampleInterval = interval;
        evidence.subtreeCPUSeconds = cursor ? 0 : delta.cpuSeconds;
        evidence.energyNanojoules = delta.energyNanojoules;
        evidence.logicalWriteBytes = delta.logicalWriteBytes;
        usage = true;
    }

    if (instance.rows.size() < 2) return; // no child
    std::unordered_map<std::int32_t, const ProcessInfoRow*> byPid;
    if (cursor) {
        // Cursor's shells count only while Cursor reports a turn in progress.
        if (!evidence.reported || evidence.reported->state != ReportedState::working) return;
        for (const ProcessInfoRow& row : instance.rows)
            byPid.try_emplace(row.pid, &row);
    }

    std::set<std::int32_t> agentPIDs;
    for (const ProcessInfoRow& row : instance.rows)
        if (matches.contains(row.pid)) agentPIDs.insert(row.pid);
    if (agentPIDs.empty()) return;

    const ProcessCensus::ChildrenIndex children = ProcessCensus::childrenIndex(instance.rows);
    for (std::size_t i = 1; i < instance.rows.size(); ++i) {
        const ProcessInfoRow& row = instance.rows[i];
        if (agentPIDs.contains(row.pid) || !agentPIDs.contains(row.ppid))
            continue; // not a direct child command
        if (cursor) {
            const auto parent = byPid.find(row.ppid);
            if (parent == byPid.end() || !isCursorPluginHost(*parent->second)) continue;
            if (!AgentCatalog::cursorShells().contains(std::string(baseName(row.executablePath))))
                continue;
        }

        const ProcessIdentity identity = ProcessIdentity::of(row);
        ++evidence.childCommands;
        liveUnits.insert(identity);
        if (!usage) continue;

        // The command with everything it started, agents and their subtrees left out.
        const auto subtree = ProcessCensus::subtree(row, children, agentPIDs);
        const ProcessDelta delta = ProcessCensus::delta(subtree, previousRows_);
        std::vector<CPUSample>& window = childWindows_[identity];
        window.push_back({.at = now, .cpuSeconds = delta.cpuSeconds, .interval = interval});
        std::erase_if(window, [&](const CPUSample& sample) {
            return now - sample.at >= windowLength || sample.at > now;
        });

        std::vector<CPUSample> recent;
        std::vector<CPUSample> earlier;
        for (const CPUSample& sample : window)
            (now - sample.at < recentLength ? recent : earlier).push_back(sample);
        if (isBusy(recent) && isBusy(earlier)) ++evidence.busyChildCommands;
    }
}

} // namespace velkaro
