#pragma once

#include "Detection/Evidence.hpp"
#include "Detection/OpenFiles.hpp"
#include "Detection/PowerAssertions.hpp"
#include "Detection/PowerContext.hpp"
#include "Detection/ProcessCensus.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

// Sources of the evidence collector that tests control.
namespace velkaro::testing {

// A Claude Code process whose hook reports work (undated).
inline AgentEvidence workingAgent(std::int32_t pid) {
    AgentEvidence evidence;
    evidence.agentID = "claude";
    evidence.displayName = "Claude Code";
    evidence.level = AgentDefinition::Level::state;
    evidence.pid = pid;
    evidence.startTime = 1'700'000'000.0 + pid;
    evidence.hookState = ReportedState::working;
    return evidence;
}

class FakeCensus final : public ProcessCensusing {
  public:
    std::optional<std::vector<ProcessInfoRow>> table = std::vector<ProcessInfoRow>{};
    std::set<std::int32_t> counted; // rows whose counters were asked for
    std::optional<std::vector<ProcessInfoRow>> snapshot() override { return table; }
    void addCounters(std::span<ProcessInfoRow> rows) override {
        for (auto& row : rows) {
            counted.insert(row.pid);
            row.logicalWriteBytes = 1000;
        }
    }
};

class FakeAssertions final : public PowerAssertionListing {
  public:
    std::set<std::int32_t> pids;
    int calls = 0;
    std::vector<std::string>* journal = nullptr; // where the listings are noted too, if set
    std::set<std::int32_t> assertingPIDs() override {
        ++calls;
        if (journal) journal->push_back("assertions");
        return pids;
    }
};

class FakePower final : public PowerContextReading {
  public:
    PowerReading reading;
    PowerReading read() override { return reading; }
};

// Open files and working folders by pid; a pid without an entry cannot be inspected.
class FakeOpenFiles final : public OpenFileListing {
  public:
    std::map<std::int32_t, std::vector<std::string>> open;
    std::map<std::int32_t, std::string> folders;
    std::map<std::int32_t, int> folderReads; // how often each working folder was asked for
    std::vector<std::string>* journal = nullptr; // where the folder reads are noted too, if set

    std::optional<std::vector<std::string>> openFilePaths(std::int32_t pid) override {
        const auto found = open.find(pid);
        if (found == open.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::string> workingDirectory(std::int32_t pid) override {
        ++folderReads[pid];
        if (journal) journal->push_back("cwd " + std::to_string(pid));
        const auto found = folders.find(pid);
        if (found == folders.end()) return std::nullopt;
        return found->second;
    }
};

} // namespace velkaro::testing
