#pragma once

#include "Platform/Clocks.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velkaro {

// A brightness of the built-in display (0 to 1) at most this counts as dark.
inline constexpr float darkBrightness = 0.02f;

// One snapshot of the display state. The display reader fills `external`, `builtin`,
// `builtinAsleep` and `idleSeconds`; the display controller fills the rest.
struct DisplayInputs {
    bool lidClosed = false;
    bool holding = false;                // the system holds the machine awake
    bool external = false;               // some online display is not the built-in one
    bool builtin = false;                // a built-in display is online
    bool builtinAsleep = false;          // that display is asleep; false when none is online
    std::optional<float> level{};        // built-in brightness 0 to 1; none when no method reads it
    std::optional<double> idleSeconds{}; // seconds since the last input event of any kind
    bool operator==(const DisplayInputs&) const = default;
};

// What the display rules remember from call to call. The controller writes `dimFailures`
// and `dimmed` from the results of its actions; the rules write the rest.
struct DisplayMemory {
    std::optional<Date> lidClosedAt{}; // start of the current closed period
    std::optional<Date> lastSleepAt{};
    int sleepRequests = 0; // since the lid closed or since display sleep last held
    std::optional<Date> lastDimAt{};
    int dimFailures = 0; // in a row
    bool dimmed = false; // a brightness to put back is saved
    bool operator==(const DisplayMemory&) const = default;
};

struct DisplayAction {
    enum class Kind { sleepDisplays, dimBuiltin, restoreBuiltin };
    Kind kind = Kind::sleepDisplays;
    std::string reason;

    // "sleepDisplays", "dimBuiltin" or "restoreBuiltin".
    [[nodiscard]] static const char* name(Kind kind);
    bool operator==(const DisplayAction&) const = default;
};

struct DisplayDecision {
    std::vector<DisplayAction> actions; // at most two, in the order to carry out
    DisplayMemory memory;
    bool operator==(const DisplayDecision&) const = default;
};

// Whether to ask for display sleep, dim the built-in display or put its brightness back
// while the lid is closed. Display sleep is asked for at most every 5 s and never next to
// an external display; dims happen at most every 5 s and stop after 3 failures in a row
// until the lid opens. Input after the lid closed, less than 60 s ago, means someone uses
// the machine from afar: the display is dimmed instead of put to sleep. A throttle date
// after `now` (the clock was set back) ends the throttle at once.
struct DisplayRules {
    [[nodiscard]] static DisplayDecision decide(const DisplayInputs& inputs, bool enabled,
                                                DisplayMemory memory, Date now);
};

} // namespace velkaro
