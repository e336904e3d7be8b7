/*
 * Chooses what the battery-limit switch, the helper block and the stay-awake switch do, from plain
 * values and without keeping state. helperBlock reduces the helper's state to one block and text
 * gives that block's line, so a new block needs a case in both.
 */
#include "UI/Model/LidClosedPreferencesRules.hpp"

#include "UI/Panel/Model/PanelText.hpp"

namespace velkaro {

std::string LidClosedPreferencesRules::floorLabel(int percent) { return "Sleep at " + PanelText::percent(percent); }

LidClosedPreferencesRules::FloorSwitchWrite LidClosedPreferencesRules::floorSwitchWrite(bool current, bool next) {
    // Only on to off (true, false) gives `confirm`; writing false while the limit is already off
    // is stored without asking.
    return current && !next ? FloorSwitchWrite::confirm : FloorSwitchWrite::store;
}

LidClosedPreferencesRules::HelperBlock LidClosedPreferencesRules::helperBlock(HelperSetup setup, bool canSetUp) {
    switch (setup) {
    case HelperSetup::notSetUp:
        // `canSetUp` counts only here and for `lost`, the two states that lead to a set-up button.
        return canSetUp ? HelperBlock::setUp : HelperBlock::moveToApplications;
    case HelperSetup::requiresApproval:
        return HelperBlock::approval;
    case HelperSetup::ready:
        return HelperBlock::ready;
    case HelperSetup::repairing:
        return HelperBlock::repairing;
    case HelperSetup::notResponding:
        return HelperBlock::notResponding;
    case HelperSetup::lost:
        return canSetUp ? HelperBlock::setUpAgain : HelperBlock::moveToApplications;
    case HelperSetup::notAuthorized:
        return HelperBlock::notAuthorized;
    }
    // Reached only by a value outside the enumerators. Without a default case, a compiler that
    // warns about unhandled enumerators can point out a new one.
    return HelperBlock::moveToApplications;
}

std::string_view LidClosedPreferencesRules::text(HelperBlock block) {
    switch (block) {
    case HelperBlock::moveToApplications:
        return "Install agent zumbrel from its package to set this up.";
    case HelperBlock::setUp:
        return "";
    case HelperBlock::approval:
        return "The helper of agent zumbrel was turned off on this computer.";
    case HelperBlock::ready:
        return "The helper is set up";
    case HelperBlock::repairing:
        return "Setting up the helper again\u2026";
    case HelperBlock::notResponding:
        return "agent zumbrel cannot reach its helper. Your computer will sleep when you close the lid on battery.";
    case HelperBlock::setUpAgain:
        return "agent zumbrel has to set up its helper again";
    case HelperBlock::notAuthorized:
        // A view is returned, not a copy, so this text has to last as long as the literals of the
        // other cases.
        return HelperCallError::notAuthorizedText;
    }
    return "";
}

bool LidClosedPreferencesRules::offersLoginItemsWhileNotResponding(bool repairTried) { return repairTried; }

bool LidClosedPreferencesRules::stayAwakeSwitchEnabled(HelperStatus helper) { return helper == HelperStatus::enabled; }

} // namespace velkaro
