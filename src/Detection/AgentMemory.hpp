#pragma once

#include "Detection/Evidence.hpp"
#include "Detection/ProcessInfo.hpp"
#include "Platform/Clocks.hpp"

#include <optional>
#include <unordered_map>
#include <vector>

namespace velkaro {

// The dated signs the verdict rules keep per agent process from one sample to the next.
// A fresh memory has every date absent, `weakCapped` false and no samples.
struct AgentMemory {
    struct CPUSample {
        Date at = 0;
        double cpuSeconds = 0;
        double interval = 0;
        bool operator==(const CPUSample&) const = default;
    };

    std::optional<Date> firstSeenAt;
    std::optional<Date> lastCommandAt;       // last sample with a busy command child
    std::optional<Date> lastBackgroundJobAt; // last sample with a working background job
    std::optional<Date> lastAssertionAt;     // last sample holding a sleep assertion
    std::optional<Date> lastFileWriteAt;     // newest session-file write seen; never moves back
    std::optional<Date> lastCPUAt;           // last sample with steady processor use
    std::optional<Date> weakOnlySince;       // start of the current stretch of weak-only evidence
    bool weakCapped = false;                 // that stretch has lasted the weak-evidence cap
    std::optional<StateReport> lastReport;   // last session-type report (file activity excluded)
    std::optional<Date> lastReportSeenAt;    // sample time at which it was last present
    std::optional<Date> endedHookWaitAt;     // stamp of a hook wait that later work ended
    std::optional<Date> hookWorkAt;          // stamp of the current hook working record
    std::optional<Date> hookWorkSince;       // when that record began (its stamp, or now if ahead)
    std::optional<Date> hookIdleAt;          // stamp of the current hook idle record (level not `state`)
    std::optional<Date> workAfterHookIdleAt; // latest sign of work more than 10 s after that stamp
    std::optional<Date> approvalSignsSince;  // first sample of the current run of approval signs
    std::vector<CPUSample> cpuSamples;       // the last 30 s

    // The latest strong sign: a busy command, a working background job, a held sleep
    // assertion or a session-file write. Hook records and processor use are not strong.
    [[nodiscard]] std::optional<Date> lastStrongAt() const;

    // The memory with its dated signs moved forward by `gap` seconds of unobserved time (a
    // sleep or a stall), so that durations measured from them leave that time out. The
    // hook records' stamps (`hookWorkAt`, `hookIdleAt`, `endedHookWaitAt`) and the last
    // report stay as they are, and the processor samples keep their seconds and intervals.
    [[nodiscard]] AgentMemory shifted(double gap) const;

    bool operator==(const AgentMemory&) const = default;
};

using AgentMemoryMap = std::unordered_map<ProcessIdentity, AgentMemory>;

// An agent's current turn.
struct AgentTurn {
    ReportedState state = ReportedState::idle;
    std::optional<Date> since; // when the turn began, when known
    bool failed = false;       // the turn ended in an error
    bool operator==(const AgentTurn&) const = default;
};

} // namespace velkaro
