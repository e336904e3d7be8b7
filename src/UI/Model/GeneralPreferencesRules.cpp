/*
 * Supplies the choices and wording for the hold durations, the awake mode and the start at login.
 * A duration row names the setting it edits, durationOptions lists the values to pick from and
 * durationText labels them. For the login item, one state goes through loginNote to a text, and
 * separately through the two switch functions, so note and switch agree as long as they are given
 * the same state.
 */
#include "UI/Model/GeneralPreferencesRules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velkaro {

std::vector<double> GeneralPreferencesRules::durationOptions(double current) {
    // The current value goes in beside the presets, so a setting that matches none of them can
    // still be shown as selected.
    std::vector<double> options{current};
    options.insert(options.end(), durationPresets.begin(), durationPresets.end());
    std::sort(options.begin(), options.end());
    // unique drops only adjacent equals, hence the sort before it. A current value equal to a
    // preset then appears once; the comparison is exact.
    options.erase(std::unique(options.begin(), options.end()), options.end());
    return options;
}

std::string GeneralPreferencesRules::durationText(double seconds) {
    // The fraction is cut, not rounded: 59.9 reads "59 seconds". The value must be finite and fit
    // 64 bits for the cast to be defined.
    const auto whole = static_cast<std::int64_t>(std::trunc(seconds));
    // Minutes are used only when nothing is lost: 60 gives "1 minute", 120 "2 minutes", but 90
    // stays "90 seconds" and 0 "0 seconds".
    if (whole >= 60 && whole % 60 == 0) {
        const std::int64_t minutes = whole / 60;
        return minutes == 1 ? std::string("1 minute") : std::to_string(minutes) + " minutes";
    }
    return std::to_string(whole) + " seconds";
}

// The middle item is a pointer to a member of DetectionSettings, so the same code can read and
// write whichever duration a row stands for. The array's size is part of its type and changes with
// the number of rows.
const std::array<GeneralPreferencesRules::DurationRow, 3> GeneralPreferencesRules::durationRows{{
    {"After an agent finishes", &DetectionSettings::releaseAfterState,
     "Claude Code, Codex and Cursor say when they finish. Your computer stays awake this long afterwards, "
     "so it does not sleep in a short break between two tasks."},
    {"After other agents go quiet", &DetectionSettings::releaseAfterActivity,
     "For other agents, agent zumbrel watches for activity, such as a running command, and your computer "
     "stays awake this long after the last of it. With better detection on, Droid, opencode and Pi say when "
     "they finish too, and your computer can sleep as soon as they do."},
    {"While an agent is waiting for you", &DetectionSettings::waitingHold,
     "Your computer stays awake this long while an agent is waiting for your answer. After that agent zumbrel lets it "
     "sleep, unless another agent is working."},
}};

std::string_view GeneralPreferencesRules::modeTitle(AwakeMode mode) {
    switch (mode) {
    case AwakeMode::always:
        return "Always";
    case AwakeMode::agentOpen:
        return "While an agent is open";
    case AwakeMode::agentWorking:
        return "While an agent is working";
    }
    // Reached only by a value outside the three enumerators; the title is then empty.
    return {};
}

std::string_view GeneralPreferencesRules::modeExplanation(AwakeMode mode) {
    switch (mode) {
    case AwakeMode::always:
        return "Always: your computer stays awake until you turn agent zumbrel off, even when no agent is open.";
    case AwakeMode::agentOpen:
        return "While an agent is open: your computer stays awake as long as an agent is open, even when it is idle.";
    case AwakeMode::agentWorking:
        return "While an agent is working: your computer stays awake only while an agent is working, and can sleep when "
               "every agent is idle.";
    }
    return {};
}

GeneralPreferencesRules::LoginNote GeneralPreferencesRules::loginNote(LoginItemState state) {
    switch (state) {
    case LoginItemState::on:
    // On and off share a note because its text tells what starting at login does, not whether it
    // is set.
    case LoginItemState::off:
        return LoginNote::startsAtLogin;
    case LoginItemState::needsApproval:
        return LoginNote::needsApproval;
    case LoginItemState::unavailable:
        // Leaves the switch for the return below, which also catches a value outside the
        // enumerators.
        break;
    }
    return LoginNote::moveToApplications;
}

std::string_view GeneralPreferencesRules::text(LoginNote note) {
    switch (note) {
    case LoginNote::startsAtLogin:
        return "agent zumbrel starts when you log in, so it also runs after a restart of your computer.";
    case LoginNote::needsApproval:
        return "Allow agent zumbrel in your desktop's startup settings to open it at login.";
    case LoginNote::moveToApplications:
        break;
    }
    return "Install agent zumbrel from its package to use this.";
}

bool GeneralPreferencesRules::loginSwitchOn(LoginItemState state) {
    // Waiting for approval counts as on, while the note asks the user to allow it. An unavailable
    // item shows as off, and loginSwitchEnabled disables it.
    return state == LoginItemState::on || state == LoginItemState::needsApproval;
}

bool GeneralPreferencesRules::loginSwitchEnabled(LoginItemState state) { return state != LoginItemState::unavailable; }

} // namespace velkaro
