#pragma once

namespace velkaro {

// Whether the desktop lets the application post notifications, as last read.
enum class NotificationPermission { notAsked, allowed, denied };

} // namespace velkaro
