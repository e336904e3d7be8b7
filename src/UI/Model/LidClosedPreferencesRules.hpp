#pragma once

#include "Power/HelperService.hpp"
#include "Power/SleepFlagController.hpp"

#include <string>
#include <string_view>

// What the Battery and lid tab of the preferences shows, without drawing.
namespace velkaro::LidClosedPreferencesRules {

// The battery limit's stepper: 5 % to 50 % in steps of 5.
inline constexpr int floorMinimum = 5;
inline constexpr int floorMaximum = 50;
inline constexpr int floorStep = 5;

// The stepper's label: "Sleep at " and the limit as a percentage ("Sleep at 20%").
[[nodiscard]] std::string floorLabel(int percent);

// What writing `next` to the battery-limit switch does while the limit is `current`:
// turning it off asks first and changes nothing yet; any other write is stored at once.
enum class FloorSwitchWrite { store, confirm };
[[nodiscard]] FloorSwitchWrite floorSwitchWrite(bool current, bool next);

// The helper block: one of these, chosen by the helper's state and, for a helper that is
// not set up or was lost, by whether it can be set up from where the application runs.
enum class HelperBlock {
    moveToApplications, // text only
    setUp,              // "Set up…"
    approval,           // the approval line and "Allow the helper again"
    ready,              // "The helper is set up" and "Remove"
    repairing,          // a progress indicator and its line
    notResponding,      // the warning, "Try again" and, after a repair, "Allow the helper again"
    setUpAgain,         // "agent zumbrel has to set up its helper again" and "Set up…"
    notAuthorized,      // text only: this account may not keep the computer awake with the lid closed
};
[[nodiscard]] HelperBlock helperBlock(HelperSetup setup, bool canSetUp);

// The block's line of text; empty for `setUp`, which is a button alone.
[[nodiscard]] std::string_view text(HelperBlock block);

// "Allow the helper again" under a helper that does not answer, once a repair was tried.
[[nodiscard]] bool offersLoginItemsWhileNotResponding(bool repairTried);

// "Stay awake with the lid closed on battery" can be changed only with the helper enabled;
// otherwise "Set up the helper first." stands under it.
[[nodiscard]] bool stayAwakeSwitchEnabled(HelperStatus helper);

} // namespace velkaro::LidClosedPreferencesRules
