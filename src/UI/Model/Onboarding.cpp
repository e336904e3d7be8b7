/*
 * Builds the setup window's pages from the hub and moves the user through them. prepare refreshes
 * the hub and chooses the plan; inputs joins that plan with the hub's current values as plain
 * data, and actions wraps the hub's commands as callbacks. OnboardingFlow keeps the user's
 * position and choices and reaches the hub only through those callbacks.
 */
#include "UI/Model/Onboarding.hpp"

#include <algorithm>
#include <unordered_set>

namespace velkaro {

OnboardingPlan OnboardingPlan::choose(const OnboardingFacts& facts) {
    OnboardingPlan plan;
    for (const HookCatalogEntry& entry : HookCatalog::entries()) {
        const auto status = facts.hookStatuses.find(entry.id);
        if (status == facts.hookStatuses.end()) continue; // not known to the hub
        const auto kind = status->second.kind;
        // `installed`, `configMissing` and `unreadable` are left out; when no entry has another
        // status, `offered` stays empty and the hooks page is dropped below.
        if (kind == HookStatus::Kind::notInstalled || kind == HookStatus::Kind::outdated) plan.offered.insert(entry.id);
    }
    // Welcome and done are added unconditionally, so a plan has two to four steps and is never
    // empty.
    plan.steps.push_back(OnboardingStep::welcome);
    if (facts.hookToolAvailable && !plan.offered.empty()) plan.steps.push_back(OnboardingStep::hooks);
    if (facts.canSetUpHelper && facts.hasBattery && facts.helperStatus != HelperStatus::enabled)
        plan.steps.push_back(OnboardingStep::lidClosed);
    plan.steps.push_back(OnboardingStep::done);
    return plan;
}

// --- Container ---

OnboardingContainer::Prepared OnboardingContainer::prepare(SettingsHub& hub) {
    // Both refreshes have to come before choose, which works on copies of the values they renew.
    hub.refreshHookStatuses();
    hub.refreshHelperStatus();
    OnboardingPlan plan = OnboardingPlan::choose({.hookStatuses = hub.hookStatuses(),
                                                  .hookToolAvailable = hookToolAvailable(hub.installFolder()),
                                                  .canSetUpHelper = hub.canSetUpHelper(),
                                                  .hasBattery = hub.hasBattery(),
                                                  .helperStatus = hub.helperStatus()});
    // The plan does not use the login item. It is refreshed here because inputs takes a const hub
    // and can only read it.
    hub.refreshLoginItem();
    return {std::move(plan), !hub.onboardingCompleted()};
}

std::vector<std::string> OnboardingContainer::names(const std::vector<std::string>& all) {
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    // insert tells whether the name was new, so {A, B, A} gives {A, B}.
    for (const auto& name : all)
        if (seen.insert(name).second) kept.push_back(name);
    return kept;
}

std::vector<HookRowModel> OnboardingContainer::hookRows(const std::map<std::string, HookStatus>& statuses,
                                                        const std::map<std::string, std::string>& errors,
                                                        const std::set<std::string>& offered) {
    std::vector<HookRowModel> rows;
    for (const HookCatalogEntry& entry : HookCatalog::entries()) {
        if (!offered.contains(entry.id)) continue;
        const auto status = statuses.find(entry.id);
        // The status is the current one, not the one the plan was chosen from: an entry that has
        // become `installed` keeps its row, one that has become `configMissing` loses it.
        if (status == statuses.end() || status->second.kind == HookStatus::Kind::configMissing) continue;
        const auto error = errors.find(entry.id);
        rows.push_back({entry, status->second,
                        error == errors.end() ? std::nullopt : std::optional<std::string>(error->second)});
    }
    return rows;
}

std::string OnboardingContainer::safetyNote(const DetectionSettings& settings) {
    if (!settings.batteryFloorEnabled) return "Your computer still sleeps when it gets too hot. The battery limit is off.";
    // The cast cuts off any fraction instead of rounding: 20.9 would be shown as 20.
    return "Your computer still sleeps when the battery is at " +
           PanelText::percent(static_cast<int>(settings.batteryFloorPercent)) + " and when it gets too hot.";
}

std::optional<bool> OnboardingContainer::openAtLogin(LoginItemState state, bool firstRun) {
    switch (state) {
    case LoginItemState::on:
    case LoginItemState::needsApproval:
        return true;
    case LoginItemState::off:
        // After the first run an item that is off starts unticked, so going through the window
        // again does not turn it on unasked.
        return firstRun;
    case LoginItemState::unavailable:
        break;
    }
    return std::nullopt;
}

OnboardingInputs OnboardingContainer::inputs(const SettingsHub& hub, const OnboardingPlan& plan, bool firstRun) {
    std::vector<std::string> agents;
    for (const AgentHold& hold : hub.decision().perAgent)
        agents.push_back(hold.reading.displayName);
    return {.steps = plan.steps,
            .foundAgents = names(agents),
            .hookRows = hookRows(hub.hookStatuses(), hub.hookErrors(), plan.offered),
            .safetyNote = safetyNote(hub.settings()),
            .helper = hub.helperStatus(),
            .helperError = hub.helperError(),
            .helperRefused = hub.helperSetup() == HelperSetup::notAuthorized,
            .openAtLogin = openAtLogin(hub.loginItem(), firstRun)};
}

bool OnboardingContainer::turnOnHooks(SettingsHub& hub, const std::vector<HookCatalogEntry>& entries) {
    for (const HookCatalogEntry& entry : entries)
        hub.setHooks(entry, /*on=*/true);
    const auto& errors = hub.hookErrors();
    // setHooks returns nothing, so success is read from the error map after the whole loop. An
    // empty list gives true.
    return std::none_of(entries.begin(), entries.end(),
                        [&](const HookCatalogEntry& entry) { return errors.contains(entry.id); });
}

OnboardingActions OnboardingContainer::actions(SettingsHub& hub, std::function<void()> finish) {
    // The callbacks hold `hub` by reference, so it has to outlive the returned actions.
    return {.setOpenAtLogin = [&hub](bool on) { hub.setOpenAtLogin(on); },
            .turnOnHooks = [&hub](const std::vector<HookCatalogEntry>& entries) { return turnOnHooks(hub, entries); },
            .setUpHelper = [&hub] { hub.setUpHelper(); },
            .allowHelperAgain = [&hub] { hub.allowHelperAgain(); },
            .finish = std::move(finish)};
}

// --- Pages ---

OnboardingStep OnboardingFlow::step(const std::vector<OnboardingStep>& steps) const {
    return index < steps.size() ? steps[index] : OnboardingStep::done;
}

void OnboardingFlow::next(const OnboardingInputs& inputs, const OnboardingActions& actions) {
    // Adding to the index avoids size() - 1, which would wrap around for an empty list. With four
    // steps, index 3 finishes and stays 3.
    if (index + 1 >= inputs.steps.size()) {
        if (actions.finish) actions.finish();
        return;
    }
    ++index;
}

void OnboardingFlow::setTicked(const std::string& id, bool ticked) {
    // Storing the unticked ids makes each row start ticked, including one that appears later.
    if (ticked) unchecked.erase(id);
    else unchecked.insert(id);
}

bool OnboardingFlow::turnOnEnabled(const std::vector<HookRowModel>& rows) const {
    return std::any_of(rows.begin(), rows.end(), [&](const HookRowModel& row) { return ticked(row.id()); });
}

void OnboardingFlow::turnOn(const OnboardingInputs& inputs, const OnboardingActions& actions) {
    std::vector<HookCatalogEntry> chosen;
    for (const HookRowModel& row : inputs.hookRows)
        if (ticked(row.id())) chosen.push_back(row.entry);
    // With the container's callback, one failed entry keeps the user on this page even if others
    // were installed. Errors are checked only for the entries handed over, so unticking the failed
    // row while another stays ticked lets the next try move on.
    if (actions.turnOnHooks && actions.turnOnHooks(chosen)) next(inputs, actions);
}

bool OnboardingFlow::offersSetUp(HelperStatus helper) const {
    return !askedForHelper && helper != HelperStatus::enabled;
}

void OnboardingFlow::setUp(const OnboardingActions& actions) {
    // Set without waiting for the outcome, which arrives later as a change. Nothing in the flow
    // resets it, so offersSetUp stays false even if the set-up fails.
    askedForHelper = true;
    if (actions.setUpHelper) actions.setUpHelper();
}

// Has to run before done: the member starts as true, which would otherwise be applied whatever the
// checkbox's first value was.
void OnboardingFlow::doneAppeared(const std::optional<bool>& openAtLogin) { opensAtLogin = openAtLogin.value_or(false); }

void OnboardingFlow::done(const OnboardingInputs& inputs, const OnboardingActions& actions) const {
    // `inputs.openAtLogin` only tells whether there is a checkbox; the value applied is the flow's
    // own `opensAtLogin`, which carries the user's choice.
    if (inputs.openAtLogin && actions.setOpenAtLogin) actions.setOpenAtLogin(opensAtLogin);
    if (actions.finish) actions.finish();
}

} // namespace velkaro
