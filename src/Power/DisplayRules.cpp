/*
 * Decides from one snapshot and the remembered state what to do with the displays, without
 * touching the system. `decide` works on its own copy of the memory and returns it with the
 * actions, so the caller has to pass the returned memory into the next call for the throttles and
 * counts to work. The checks run in a fixed order: open lid, not in force, external display,
 * display already asleep, remote use, and last the request for display sleep.
 */
#include "Power/DisplayRules.hpp"

namespace velkaro {
namespace {

constexpr double throttleSeconds = 5;
constexpr double remoteIdleSeconds = 60;
constexpr int dimFailureLimit = 3;

// True when `now` is not within `seconds` after `since`: absent, long enough ago, or
// after now.
bool waitOver(const std::optional<Date>& since, Date now, double seconds) {
    // With `since` 100 and 5 seconds, 103 still waits, while 105 and 99 do not.
    return !since || now >= *since + seconds || now < *since;
}

DisplayAction restore(std::string reason) {
    return {DisplayAction::Kind::restoreBuiltin, std::move(reason)};
}
DisplayAction dim(std::string reason) {
    return {DisplayAction::Kind::dimBuiltin, std::move(reason)};
}

} // namespace

const char* DisplayAction::name(Kind kind) {
    switch (kind) {
    case Kind::sleepDisplays:
        return "sleepDisplays";
    case Kind::dimBuiltin:
        return "dimBuiltin";
    case Kind::restoreBuiltin:
        break;
    }
    return "restoreBuiltin";
}

DisplayDecision DisplayRules::decide(const DisplayInputs& in, bool enabled, DisplayMemory m, Date now) {
    const bool awake = in.builtin && !in.builtinAsleep;
    // A level that can be read decides alone. Without one, an online built-in display counts as
    // lit until a dim is on record.
    const bool lit = in.level ? *in.level > darkBrightness : in.builtin && !m.dimmed;
    const bool mayDim = lit && m.dimFailures < dimFailureLimit && waitOver(m.lastDimAt, now, throttleSeconds);

    if (!in.lidClosed) {
        m.lidClosedAt.reset();
        m.lastSleepAt.reset();
        m.lastDimAt.reset();
        m.sleepRequests = 0;
        m.dimFailures = 0;
        // `dimmed` is left as it is, so the restore is asked for on each call until the caller
        // clears it.
        if (m.dimmed) return {{restore("the lid is open")}, m};
        return {{}, m};
    }
    if (!m.lidClosedAt) m.lidClosedAt = now;

    if (!(enabled && in.holding)) {
        // Next to an external display the built-in one stays dimmed when only the hold ends;
        // switching the setting off restores it.
        if (m.dimmed && !(enabled && in.external)) {
            return {{restore(enabled ? "agent zumbrel no longer keeps the computer awake" : "the setting is off")},
                    m};
        }
        return {{}, m};
    }
    if (in.external) {
        if (in.builtin && in.builtinAsleep) return {{}, m};
        if (!mayDim) return {{}, m};
        m.lastDimAt = now;
        return {{dim("the lid is closed and the built-in display is lit next to an external display")}, m};
    }
    if (!awake) {
        // Sleep held, so a later wake counts as a first request again.
        m.sleepRequests = 0;
        return {{}, m};
    }
    // `now` minus the idle time is the moment of the last input. With the lid closed at 100 and
    // `now` 130, 10 s idle means input at 120, so someone is there; 40 s means input at 90, before
    // the lid closed.
    if (in.idleSeconds && *in.idleSeconds < remoteIdleSeconds && now - *in.idleSeconds > *m.lidClosedAt) {
        if (!mayDim) return {{}, m};
        m.lastDimAt = now;
        return {{dim("the lid is closed and someone uses the computer from afar")}, m};
    }
    if (!waitOver(m.lastSleepAt, now, throttleSeconds)) return {{}, m};

    const int n = m.sleepRequests;
    DisplayDecision decision;
    decision.actions.push_back({DisplayAction::Kind::sleepDisplays,
                                n == 0 ? "the lid is closed and the built-in display is on"
                                       : "the built-in display is still on under the closed lid"});
    m.lastSleepAt = now;
    m.sleepRequests = n + 1;
    // Only a repeated request also dims: the first call asks for sleep alone, and one 5 s later
    // that finds the display still on asks for both.
    if (n > 0 && mayDim) {
        decision.actions.push_back(dim("display sleep did not hold under the closed lid"));
        m.lastDimAt = now;
    }
    decision.memory = m;
    return decision;
}

} // namespace velkaro
