#pragma once

#include "Detection/HoldPolicy.hpp"
#include "Detection/HoldSubject.hpp"
#include "Platform/Clocks.hpp"

#include <optional>
#include <string>
#include <variant>

namespace velkaro {

// What the machine itself will do about sleep.
struct MacSleepState {
    bool lidClosed = false;
    bool onBattery = false;
    bool flagInUse = false;                 // the system sleep flag is set for this application
    std::optional<int> sleepTimerMinutes{}; // for the current power source; 0: never; none: not known
    bool otherAppHolds = false;             // another process keeps the machine awake
    bool operator==(const MacSleepState&) const = default;
};

// When the application will let the machine go, and what happens then.
struct SleepOutlook {
    // The system sleeps after this many idle minutes.
    struct SleepTimer {
        int minutes = 0;
        bool operator==(const SleepTimer&) const = default;
    };
    struct SleepTimerUnknown {
        bool operator==(const SleepTimerUnknown&) const = default;
    };
    // The system never sleeps on this power source.
    struct NeverSleeps {
        bool operator==(const NeverSleeps&) const = default;
    };
    // Another process keeps the machine awake.
    struct AnotherAppHolds {
        bool operator==(const AnotherAppHolds&) const = default;
    };
    using Afterwards = std::variant<SleepTimer, SleepTimerUnknown, NeverSleeps, AnotherAppHolds>;

    // Let go in this many seconds, and the machine sleeps at once (lid closed on battery).
    struct MacSleepsIn {
        double seconds = 0;
        bool operator==(const MacSleepsIn&) const = default;
    };
    // Let go in this many seconds; `then` says what follows.
    struct LetsGoIn {
        double seconds = 0;
        Afterwards then;
        bool operator==(const LetsGoIn&) const = default;
    };
    // No statement: not held, or not held by a wait that runs out.
    struct NothingSaid {
        bool operator==(const NothingSaid&) const = default;
    };

    std::variant<MacSleepsIn, LetsGoIn, NothingSaid> value = NothingSaid{};

    // The outlook of a decision whose held wait ends at `decision.waitingEnds`.
    [[nodiscard]] static SleepOutlook of(const HoldDecision& decision, const MacSleepState& mac, Date now);

    // "sleep outlook: …", the seconds rounded to whole ones (halves away from zero).
    [[nodiscard]] std::string logLine() const;

    // When the machine will sleep or be let go, as a sentence: "Your computer sleeps in 4
    // minutes", "agent zumbrel keeps your computer awake for 3 more minutes"; nothing when the
    // outlook says nothing.
    [[nodiscard]] std::optional<std::string> sentence() const;

    bool operator==(const SleepOutlook&) const = default;
};

// The state at the moment the system announced a sleep.
struct SleepSnapshot {
    Date at = 0;
    HoldHeadline headline{};
    bool agentActive = false; // some agent that is not ignored counted as active
    bool lidClosed = false;
    bool onBattery = false;
    bool helperSetUp = false;     // the sleep-flag helper was set up
    bool lidClosedWanted = false; // staying awake with the lid closed on battery was on
    double waitingHold = 0;       // the wait hold then, in seconds
    bool operator==(const SleepSnapshot&) const = default;
};

// Why the machine slept although agents were active.
struct SleepReason {
    // The battery safety stop (low battery or weak charger), at this percentage.
    struct Battery {
        int percent = 0;
        bool operator==(const Battery&) const = default;
    };
    // The agents waited for the user longer than the wait hold.
    struct WaitedTooLong {
        HoldSubject subject;
        double hold = 0;
        bool operator==(const WaitedTooLong&) const = default;
    };
    struct LidClosedNoHelper {
        bool operator==(const LidClosedNoHelper&) const = default;
    };
    struct LidClosedSettingOff {
        bool operator==(const LidClosedSettingOff&) const = default;
    };
    struct TooHot {
        bool operator==(const TooHot&) const = default;
    };
    struct Paused {
        bool operator==(const Paused&) const = default;
    };

    std::variant<Battery, WaitedTooLong, LidClosedNoHelper, LidClosedSettingOff, TooHot, Paused> value;

    // Nothing when no agent was active, or the headline explains nothing worth a note.
    [[nodiscard]] static std::optional<SleepReason> reason(const SleepSnapshot& snapshot);

    bool operator==(const SleepReason&) const = default;
};

// Kept after a wake until dismissed.
struct SleepNote {
    Date at = 0; // the snapshot's
    SleepReason reason;
    bool operator==(const SleepNote&) const = default;
};

} // namespace velkaro
