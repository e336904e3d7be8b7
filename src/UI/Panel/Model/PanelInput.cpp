/*
 * Carries the start time of each process's state from one set of readings to the next, filling a
 * fresh map so that vanished processes drop out.
 */
#include "UI/Panel/Model/PanelInput.hpp"

namespace velkaro {

StateClock StateClock::updated(const std::vector<AgentReading>& readings, Date now) const {
    StateClock clock;
    for (const AgentReading& reading : readings) {
        const ReportedState state = reading.verdict.state;
        // Looked up in the previous clock, so duplicate readings never see each other's entries.
        const auto old = entries.find(reading.identity);
        if (old != entries.end() && old->second.state == state) {
            clock.entries.insert_or_assign(reading.identity, old->second);
            continue;
        }
        std::optional<ReportedState> before;
        if (old != entries.end()) before = old->second.state;
        clock.entries.insert_or_assign(reading.identity, Entry{state, now, before});
    }
    return clock;
}

} // namespace velkaro
