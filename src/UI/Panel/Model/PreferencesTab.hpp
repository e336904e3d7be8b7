#pragma once

namespace velkaro {

// The tabs of the settings window, in the order shown; the window opens on `general`
// unless the application state names another.
enum class PreferencesTab { general, alerts, shortcuts, agents, lidClosed, about };

} // namespace velkaro
