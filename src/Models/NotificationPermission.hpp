#pragma once

namespace velkaro {

// Whether the desktop lets the application post notifications, as last read: `noServer`
// when no notification server answered at all.
enum class NotificationPermission { notAsked, allowed, denied, noServer };

} // namespace velkaro
