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

// The helper counts as registered in every status but `notRegistered`: one waiting for
// approval, or registered but not found, is removed all the same.
[[nodiscard]] bool helperRegistered(HelperStatus status);

// The removal steps' titles: "Turn off better detection for " and the display names of
// `hooksOn` joined by ", ", or "Better detection is off" without any; "Remove the helper"
// or "The helper is not set up".
[[nodiscard]] std::string hooksStepTitle(const std::vector<HookCatalogEntry>& hooksOn);
[[nodiscard]] std::string_view helperStepTitle(bool registered);

// Removes the hooks of every given entry in order, also after a failure: each leaves its
// error in the hub or clears it, and the hub reads the statuses anew after each.
void turnOffHooks(SettingsHub& hub, const std::vector<HookCatalogEntry>& entries);

} // namespace velkaro::AboutPreferencesRules
