#pragma once

#include "App/NotificationPermission.hpp"
#include "Detection/AgentNotices.hpp"

#include <string_view>

// What the Notifications tab of the preferences shows, without drawing. The history's
// result lines are `AgentNoticeHistory::Result::text()`.
namespace velkaro::AlertPreferencesRules {

// "Only notify when the agent's window is not in front" matters only while a notice is on;
// the switch keeps its value while it is disabled.
[[nodiscard]] bool onlyWhenAwayEnabled(const AgentNoticeSettings& notices);

// The banner with the way to the desktop's settings shows only for a refusal.
[[nodiscard]] bool showsDeniedBanner(NotificationPermission permission);

// The note on the notifications that have no switch: with the battery limit off, the low
// battery is told at 10% and 5%.
[[nodiscard]] std::string_view safetyNote(bool batteryFloorEnabled);

} // namespace velkaro::AlertPreferencesRules
