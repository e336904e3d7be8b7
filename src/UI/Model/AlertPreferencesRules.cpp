#include "UI/Model/AlertPreferencesRules.hpp"

namespace velkaro {

bool AlertPreferencesRules::onlyWhenAwayEnabled(const AgentNoticeSettings& notices) {
    return notices.waiting || notices.finished;
}

bool AlertPreferencesRules::showsDeniedBanner(NotificationPermission permission) {
    return permission == NotificationPermission::denied;
}

std::string_view AlertPreferencesRules::safetyNote(bool batteryFloorEnabled) {
    if (batteryFloorEnabled)
        return "agent zumbrel always tells you when it lets your Mac sleep because the battery is low or your Mac got "
               "too hot. These notifications have no switch, so you do not miss them.";
    return "agent zumbrel always tells you when it lets your Mac sleep because it got too hot. The battery limit is "
           "off, so it also tells you when the battery is at 10% and at 5%. These notifications have no switch, so "
           "you do not miss them.";
}

} // namespace velkaro
