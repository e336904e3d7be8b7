#pragma once

#include "Detection/Hooks/HookCatalog.hpp"
#include "Detection/Hooks/HookConfigEditor.hpp"
#include "Power/HelperService.hpp"
#include "UI/Model/SettingsHub.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

// What the About tab of the preferences shows and does, without drawing.
namespace velkaro::AboutPreferencesRules {

// The entries whose hook lines are in their agents' settings: the hooks section's rows
// (set up here, not `configMissing`) whose status is installed (any version) or outdated,
// in catalog order.
[[nodiscard]] std::vector<HookCatalogEntry> hooksOn(const std::map<std::string, HookStatus>& statuses);

// Whether there is a helper to remove: one registered (also one waiting for approval), or
// one set up here once whose files are not found now. None is while systemd has it
// unregistered, nor while its files are not found and it was never set up (a build tree, a
// machine without the package's units).
[[nodiscard]] bool helperRemovable(HelperStatus status, HelperSetup setup);

// The removal steps' titles: "Turn off better detection for " and the display names of
// `hooksOn` joined by ", ", or "Better detection is off" without any; "Remove the helper"
// or "The helper is not set up".
[[nodiscard]] std::string hooksStepTitle(const std::vector<HookCatalogEntry>& hooksOn);
[[nodiscard]] std::string_view helperStepTitle(bool removable);

// Removes the hooks of every given entry in order, also after a failure: each leaves its
// error in the hub or clears it, and the hub reads the statuses anew after each.
void turnOffHooks(SettingsHub& hub, const std::vector<HookCatalogEntry>& entries);

} // namespace velkaro::AboutPreferencesRules
