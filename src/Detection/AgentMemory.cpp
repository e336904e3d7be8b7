/*
 * Reads the newest strong sign out of an agent's memory and makes copies whose dates are moved
 * past unobserved time.
 */
#include "Detection/AgentMemory.hpp"

namespace velkaro {

std::optional<Date> AgentMemory::lastStrongAt() const {
    std::optional<Date> latest;
    // Absent signs are skipped; if all four are absent, the result is none.
    for (const auto& sign : {lastCommandAt, lastBackgroundJobAt, lastAssertionAt, lastFileWriteAt})
        if (sign && (!latest || *sign > *latest)) latest = sign;
    return latest;
}

AgentMemory AgentMemory::shifted(double gap) const {
    AgentMemory moved = *this;
    // The pointers lead into the copy, so this memory stays unchanged.
    for (auto* date :
         {&moved.firstSeenAt, &moved.lastCommandAt, &moved.lastBackgroundJobAt, &moved.lastAssertionAt,
          &moved.lastFileWriteAt, &moved.lastCPUAt, &moved.weakOnlySince, &moved.lastReportSeenAt,
          &moved.hookWorkSince, &moved.workAfterHookIdleAt, &moved.approvalSignsSince})
        if (*date) **date += gap;
    for (auto& sample : moved.cpuSamples)
        sample.at += gap;
    return moved;
}

} // namespace velkaro
