#pragma once

namespace velkaro {

// The state of the application's login item.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// The login item as the application shows it.
enum class LoginItemState { on, off, needsApproval, unavailable };

} // namespace velkaro
