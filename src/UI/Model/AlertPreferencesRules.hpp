#pragma once

#include "Detection/AgentNotices.hpp"
#include "Models/NotificationPermission.hpp"

#include <string_view>

// What the Notifications tab of the preferences shows, without drawing. The history's
// result lines are `AgentNoticeHistory::Result::text()`.
namespace velkaro::AlertPreferencesRules {

// "Only notify when the agent's window is not in front" matters only while a notice is on;
// the switch keeps its value while it is disabled.
[[nodiscard]] bool onlyWhenAwayEnabled(const AgentNoticeSettings& notices);

// The banner shows only for a refusal, or when no notification server answered.
[[nodiscard]] bool showsDeniedBanner(NotificationPermission permission);
// The banner's text: notifications off in the desktop's settings, or no server.
[[nodiscard]] std::string_view deniedText(NotificationPermission permission);
// The way to the desktop's notification settings: for a refusal, where a settings program
// is installed; never without a server, which no settings page mends.
[[nodiscard]] bool offersSettings(NotificationPermission permission, bool settingsFound);

// The note on the notifications that have no switch: with the battery limit off, the low
// battery is told at 10% and 5%.
[[nodiscard]] std::string_view safetyNote(bool batteryFloorEnabled);

} // namespace velkaro::AlertPreferencesRules
