#pragma once

#include "Detection/DetectionSettings.hpp"
#include "Detection/HoldPolicy.hpp"
#include "Detection/ProcessInfo.hpp"
#include "Detection/ReportedState.hpp"
#include "Detection/SessionHint.hpp"
#include "Detection/SleepOutlook.hpp"
#include "Detection/Verdict.hpp"
#include "Models/AwakeMode.hpp"
#include "Models/HelperSilence.hpp"
#include "Platform/Clocks.hpp"
#include "UI/Panel/Model/UserCalendar.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velkaro {

// Since when each agent process has had its current state. Rebuilt from every new set of
// readings; a process no reading names is forgotten at once.
struct StateClock {
    struct Entry {
        ReportedState state = ReportedState::idle;
        Date since = 0;                        // when this state was first seen
        std::optional<ReportedState> before{}; // the state before; none for a new process
        bool operator==(const Entry&) const = default;
    };

    std::unordered_map<ProcessIdentity, Entry> entries;

    // The clock for `readings` at `now`: an entry whose state is unchanged is kept as it
    // is; a changed or new state starts at `now`, remembering the state it replaced. Of
    // two readings of one process the later one counts.
    [[nodiscard]] StateClock updated(const std::vector<AgentReading>& readings, Date now) const;

    bool operator==(const StateClock&) const = default;
};

// One snapshot of everything the panel may show.
struct PanelInput {
    HoldDecision decision{};
    AwakeMode mode = AwakeMode::agentWorking;
    std::unordered_map<ProcessIdentity, std::string> labels{}; // session labels
    std::unordered_map<ProcessIdentity, SessionHint> hints{};
    std::unordered_map<ProcessIdentity, std::string> hosts{}; // host application names; unknown ones absent
    UserCalendar calendar{};                                   // for clock times and calendar days
    UserLocale locale{};                                       // for clock times
    std::optional<Date> pausedUntil{};
    StateClock clock{};
    DetectionSettings settings{};
    bool flagLeftOn = false;          // the sleep flag is set while the helper is not enabled
    bool lidClosedNeedsSetup = false; // staying awake lid-closed is on, the helper never set up
    bool helperNotResponding = false;
    bool helperRepairTried = false;
    bool helperLost = false; // a helper set up before is gone or waits for approval again
    // The system has not yet let the helper hold the lid closed, for a while, and why.
    std::optional<HelperSilence> helperSilence{};
    bool lidClosedHintDismissed = false;
    std::optional<Date> reachableUntil{};
    bool enabled = true; // the master switch
    bool onBattery = false;
    MacSleepState macSleep{};
    std::optional<int> batteryPercent{};
    std::optional<SleepNote> sleepNote{};
    // Why the machine cannot be held though a hold is wanted ("the system bus cannot be
    // reached"); none while locks work.
    std::optional<std::string> holdFailure{};

    bool operator==(const PanelInput&) const = default;
};

} // namespace velkaro
