/*
 * Maps the notification permission and two settings to what the tab enables, shows and says. A
 * denied permission and a missing server share one banner but differ in text and in whether a
 * settings button is offered.
 */
#include "UI/Model/AlertPreferencesRules.hpp"

namespace velkaro {

bool AlertPreferencesRules::onlyWhenAwayEnabled(const AgentNoticeSettings& notices) {
    // One notice is enough: waiting off and finished on still gives true.
    return notices.waiting || notices.finished;
}

bool AlertPreferencesRules::showsDeniedBanner(NotificationPermission permission) {
    return permission == NotificationPermission::denied || permission == NotificationPermission::noServer;
}

std::string_view AlertPreferencesRules::deniedText(NotificationPermission permission) {
    // Anything but noServer gets the refusal text, so it fits only where showsDeniedBanner is
    // true.
    if (permission == NotificationPermission::noServer)
        return "No notification server answered, so agent zumbrel cannot show notifications";
    return "Notifications are off for agent zumbrel in your desktop's notification settings";
}

bool AlertPreferencesRules::offersSettings(NotificationPermission permission, bool settingsFound) {
    return permission == NotificationPermission::denied && settingsFound;
}

std::string_view AlertPreferencesRules::safetyNote(bool batteryFloorEnabled) {
    // Both branches return string literals, so the view stays valid for the caller.
    if (batteryFloorEnabled)
        return "agent zumbrel always tells you when it lets your computer sleep because the battery is low or your computer got "
               "too hot. These notifications have no switch, so you do not miss them.";
    return "agent zumbrel always tells you when it lets your computer sleep because it got too hot. The battery limit is "
           "off, so it also tells you when the battery is at 10% and at 5%. These notifications have no switch, so "
           "you do not miss them.";
}

} // namespace velkaro
