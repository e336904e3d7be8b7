/*
 * Works out what is left to undo on this machine, hooks that are on and a helper that is present,
 * and words the steps for it. The list hooksOn builds is the form hooksStepTitle and turnOffHooks
 * take, in that order.
 */
#include "UI/Model/AboutPreferencesRules.hpp"

#include "UI/Model/AgentPreferencesRules.hpp"

namespace velkaro {

std::vector<HookCatalogEntry> AboutPreferencesRules::hooksOn(const std::map<std::string, HookStatus>& statuses) {
    std::vector<HookCatalogEntry> on;
    // The empty map is the errors argument; only status and entry are read from the rows.
    for (const HookRowModel& row : AgentPreferencesRules::hookRows(statuses, {}))
        if (HookRowRules::isOn(row.status)) on.push_back(row.entry);
    return on;
}

bool AboutPreferencesRules::helperRemovable(HelperStatus status, HelperSetup setup) {
    return status != HelperStatus::notRegistered && setup != HelperSetup::notSetUp;
}

std::string AboutPreferencesRules::hooksStepTitle(const std::vector<HookCatalogEntry>& hooksOn) {
    if (hooksOn.empty()) return "Better detection is off";
    std::string title = "Turn off better detection for ";
    for (std::size_t i = 0; i < hooksOn.size(); ++i) {
        // No separator before the first name: A and B give "for A, B".
        if (i > 0) title += ", ";
        title += hooksOn[i].displayName;
    }
    return title;
}

std::string_view AboutPreferencesRules::helperStepTitle(bool removable) {
    return removable ? "Remove the helper" : "The helper is not set up";
}

void AboutPreferencesRules::turnOffHooks(SettingsHub& hub, const std::vector<HookCatalogEntry>& entries) {
    for (const HookCatalogEntry& entry : entries)
        hub.setHooks(entry, /*on=*/false);
}

} // namespace velkaro
