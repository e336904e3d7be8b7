// The state hub's commands on agents, hooks, the login item and shortcuts, the registration
// of the shortcuts, and the panel's snapshot.
#include "App/StateAggregator.hpp"
#include "Shortcut/ShortcutStore.hpp"

#include <utility>

namespace velkaro {

namespace {

// A value outside the enumerators ends as off, by the return after the switch. The state
// unavailable does not come from here: refreshLoginItem sets it without asking the service.
LoginItemState loginItemState(LoginItemStatus status) {
    switch (status) {
    case LoginItemStatus::enabled:
        return LoginItemState::on;
    case LoginItemStatus::requiresApproval:
        return LoginItemState::needsApproval;
    case LoginItemStatus::notRegistered:
    case LoginItemStatus::notFound:
        return LoginItemState::off;
    }
    return LoginItemState::off;
}

// Why a shortcut cannot be in force whoever holds its keys: none of Ctrl, Alt and Super
// (Shift alone does not keep typing from setting it off), or the system's.
std::optional<ShortcutProblem> refusal(const Shortcut& shortcut, const HotKeyRegistering& hotKeys) {
    const Shortcut::Modifiers modifiers = shortcut.modifiers;
    if (!modifiers.contains(Shortcut::Modifiers::command) && !modifiers.contains(Shortcut::Modifiers::control) &&
        !modifiers.contains(Shortcut::Modifiers::option))
        return ShortcutProblem::needsModifier;
    // Tested after the modifiers, so a shortcut that fails both tests is told as needsModifier.
    // The reserved list is compared by the shortcut's text, the system's shortcuts by its keys.
    if (ShortcutRules::reserved().contains(shortcut.text()) || hotKeys.systemShortcuts().contains(shortcut.keys()))
        return ShortcutProblem::usedBySystem;
    return std::nullopt;
}

// Looks only at recorded shortcuts, so a clash with another action's default is not found here.
// The action itself is skipped: recording the same keys for it again is no clash.
bool sameKeysRecordedElsewhere(const ShortcutChoices& choices, const Shortcut& shortcut,
                               ShortcutAction action) {
    for (const auto& [other, recorded] : choices.recorded)
        if (other != action && recorded.keys() == shortcut.keys()) return true;
    return false;
}

} // namespace

// --- Agents ---

void StateAggregator::setRule(AgentRule rule, const std::string& agentID) {
    // The change is made on a copy and handed over whole through setSettings. The automatic rule
    // is stored as the absence of an entry, so setting it for an agent that has no rule changes
    // nothing in the map.
    DetectionSettings next = settings();
    if (rule == AgentRule::automatic)
        next.agentRules.erase(agentID);
    else
        next.agentRules[agentID] = rule;
    setSettings(std::move(next));
}

// Returns true only when an application was brought forward. The agent's kind, which the host
// lookup needs, comes from its entry in the current decision; an agent no longer there can be
// reached only through fallbackApp.
bool StateAggregator::goToAgent(const ProcessIdentity& agent, std::optional<std::int32_t> fallbackApp) {
    if (!hosts_) return false;
    std::optional<std::int32_t> app;
    for (const auto& hold : decision().perAgent) {
        if (hold.reading.identity != agent) continue;
        const auto found = hosts_->hosts({AgentHostQuery{.pid = agent.pid, .kind = hold.reading.kind}});
        if (!found.empty() && found.front()) app = found.front()->appPid;
        break;
    }
    // The fallback stands in for a host that was not found, not for one that would not come
    // forward. With a host of pid 40 and a fallback of 50, a failure to bring 40 forward returns
    // false and 50 is not tried.
    if (!app) app = fallbackApp;
    if (!app || !hosts_->bringForward(*app)) {
        // Agents whose host is already known are looked up again too, so that the stored names do
        // not rest on the lookup before this failure.
        refreshAgentHosts(/*again=*/true);
        return false;
    }
    return true;
}

// Rebuilds the map so that it holds exactly the agents of the current decision. With A and B known
// and B and C held, only C is looked up, B keeps its name and A is dropped. An agent stored
// without a name counts as known, so it is looked up again only when `again` is set.
void StateAggregator::refreshAgentHosts(bool again) {
    if (!hosts_) return;
    const auto& holds = decision().perAgent;
    const Hosts& known = agentHosts();
    // Points into `holds`, whose elements must stay in place until the answers below have been
    // matched to them.
    std::vector<const AgentReading*> lookUp;
    for (const auto& hold : holds)
        if (again || known.empty() || !known.contains(hold.reading.identity)) lookUp.push_back(&hold.reading);

    Hosts next;
    for (const auto& hold : holds) {
        const auto it = known.find(hold.reading.identity);
        // Carries the earlier name over; for the agents in lookUp the loop below overwrites it.
        next[hold.reading.identity] = it == known.end() ? std::nullopt : it->second;
    }
    if (!lookUp.empty()) {
        std::vector<AgentHostQuery> queries;
        for (const AgentReading* reading : lookUp)
            queries.push_back(AgentHostQuery{.pid = reading->identity.pid, .kind = reading->kind});
        const auto found = hosts_->hosts(queries);
        // Answers are matched to agents by position. A list that is too short, an empty answer or
        // no desktop leaves the name empty, which also replaces a name known before.
        for (std::size_t index = 0; index < lookUp.size(); ++index) {
            std::optional<std::string> name;
            if (index < found.size() && found[index] && environment_.desktop)
                name = environment_.desktop->applicationName(found[index]->appPid);
            next[lookUp[index]->identity] = std::move(name);
        }
    }
    setAgentHosts(std::move(next));
}

// --- Hooks ---

void StateAggregator::setHooks(const HookCatalogEntry& entry, bool on) {
    const auto done = on ? hookInstaller_.install(entry) : hookInstaller_.uninstall(entry);
    // Errors are kept per catalogue entry: a success removes this entry's earlier message, a
    // failure replaces it, and the other entries keep theirs.
    HookErrors errors = hookErrors();
    if (done)
        errors.erase(entry.id);
    else
        errors[entry.id] = message(done.error(), "~/" + entry.configPath, entry.format.isJSON());
    setHookErrors(std::move(errors));
    // Read again after a failure as well: the status shown comes from the installer, not from what
    // was asked for.
    refreshHookStatuses();
}

void StateAggregator::refreshHookStatuses() {
    HookStatuses statuses;
    for (const HookCatalogEntry& entry : HookCatalog::entries())
        statuses[entry.id] = hookInstaller_.currentStatus(entry);
    setHookStatuses(std::move(statuses));
}

// --- Login item ---

void StateAggregator::setOpenAtLogin(bool on) {
    const LoginItemState state = loginItem();
    if (state == LoginItemState::unavailable) return;
    // The state needsApproval passes in both directions: turning on asks for registration again,
    // turning off withdraws it.
    if ((on && state == LoginItemState::on) || (!on && state == LoginItemState::off)) return;
    const auto done = on ? loginItemService_->registerItem() : loginItemService_->unregisterItem();
    setLoginItemError(done ? std::nullopt : std::optional<std::string>(done.error().message()));
    // The new state is read from the service rather than taken from `on`, since a registration
    // that succeeds may still wait for approval.
    refreshLoginItem();
}

void StateAggregator::refreshLoginItem() {
    // The service is not asked at all where the helper cannot be set up, and setOpenAtLogin
    // returns early on the resulting state.
    setLoginItem(canSetUpHelper_ ? loginItemState(loginItemService_->status()) : LoginItemState::unavailable);
}

// --- Shortcuts ---

void StateAggregator::setShortcut(const std::optional<Shortcut>& shortcut, ShortcutAction action) {
    if (shortcut) {
        std::optional<ShortcutProblem> problem = refusal(*shortcut, *hotKeys_);
        if (!problem && sameKeysRecordedElsewhere(shortcutChoices(), *shortcut, action))
            problem = ShortcutProblem::usedTwice;
        if (problem) {
            // A refused shortcut changes only the action's problem. The choices, what is stored
            // and the hot key in force stay as they were.
            ShortcutProblems problems = shortcutProblems();
            problems[action] = *problem;
            setShortcutProblems(std::move(problems));
            return;
        }
    }
    // An action is in at most one of `recorded` and `cleared`. No shortcut given means cleared on
    // purpose, which differs from resetShortcut, where the action ends in neither.
    ShortcutChoices next = shortcutChoices();
    if (shortcut) {
        next.recorded[action] = *shortcut;
        next.cleared.erase(action);
    } else {
        next.recorded.erase(action);
        next.cleared.insert(action);
    }
    saveShortcutChoices(std::move(next));
}

void StateAggregator::resetShortcut(ShortcutAction action) {
    ShortcutChoices next = shortcutChoices();
    // In neither collection, the action counts as not chosen, so registerShortcut checks its
    // default with refusal.
    next.recorded.erase(action);
    next.cleared.erase(action);
    saveShortcutChoices(std::move(next));
}

void StateAggregator::saveShortcutChoices(ShortcutChoices choices) {
    // The choices are set first because both the saving and the registration read them back
    // through shortcutChoices().
    setShortcutChoices(std::move(choices));
    ShortcutStore::save(shortcutChoices(), *defaults_);
    registerShortcuts();
}

// Recording takes every hot key out of force, and its end registers them all again. The counters
// go up first so that late answers are dropped: if request 4 is under way, the counter becomes 5,
// and the answer carrying 4 can no longer put back a problem cleared here.
void StateAggregator::setShortcutRecording(bool recording) {
    recordingShortcut_ = recording;
    if (recording) {
        for (const ShortcutAction action : allShortcutActions)
            ++hotKeyRequests_[action]; // what is under way no longer counts
        hotKeys_->unregisterAll();
        setShortcutProblems({});
        return;
    }
    registerShortcuts();
}

void StateAggregator::keyLayoutChanged() {
    auto fitted = ShortcutDefaults::resolve(keyLayouts_());
    // Unchanged defaults stop here, so that a layout change that does not touch them causes no new
    // registration.
    if (fitted == shortcutChoices().defaults) return;
    ShortcutChoices next = shortcutChoices();
    next.defaults = std::move(fitted);
    setShortcutChoices(std::move(next));
    // During recording the new defaults are only kept; setShortcutRecording(false) registers them.
    // They are not saved either, being worked out from the layout.
    if (!recordingShortcut_) registerShortcuts();
}

void StateAggregator::registerShortcuts() {
    for (const ShortcutAction action : allShortcutActions)
        registerShortcut(action);
}

// A request goes out even when the action has no shortcut, since an empty one removes the hot key
// it had. The problem found before asking travels with the callback, which writes the outcome when
// the answer comes.
void StateAggregator::registerShortcut(ShortcutAction action) {
    const ShortcutChoices& choices = shortcutChoices();
    const auto inForce = choices.shortcuts();
    const auto found = inForce.find(action);
    std::optional<Shortcut> shortcut =
        found == inForce.end() ? std::nullopt : std::optional<Shortcut>(found->second);
    std::optional<ShortcutProblem> problem;
    // A recorded shortcut was checked when it was recorded; a default is checked now.
    const bool chosen = choices.recorded.contains(action) || choices.cleared.contains(action);
    if (!chosen && shortcut) {
        problem = refusal(*shortcut, *hotKeys_);
        if (problem) shortcut.reset(); // the action's hot key is only removed
    }
    auto onPress = action == ShortcutAction::toggle
                       ? weakly([](StateAggregator& self) { self.toggleEnabled(); })
                       : weakly([](StateAggregator& self) { self.startPause(PauseChoice::oneHour); });
    // Only the answer to the action's last request counts: an earlier one may come after a
    // removal or a later registration was asked.
    const int asked = ++hotKeyRequests_[action];
    hotKeys_->registerHotKey(
        shortcut, action, std::move(onPress),
        [weak = weak_from_this(), action, asked, problem](bool registered) mutable {
            const auto self = weak.lock();
            if (!self || self->hotKeyRequests_[action] != asked) return;
            // A problem found beforehand stands whatever the answer says; a failed registration is
            // blamed on another application only when there was none.
            if (!problem && !registered) problem = ShortcutProblem::usedByAnotherApp;
            // Read when the answer comes, not when the request is made, so that what other
            // actions' answers wrote meanwhile is kept.
            ShortcutProblems problems = self->shortcutProblems();
            if (problem)
                problems[action] = *problem;
            else
                problems.erase(action);
            self->setShortcutProblems(std::move(problems));
        });
}

// --- Panel input ---

StateAggregator::PanelHelperFacts StateAggregator::helperFacts() const {
    return PanelHelperFacts{
        .status = sleepFlag_->helperStatus().value(),
        .sleepDisabled = sleepFlag_->sleepDisabled().value(),
        .setup = sleepFlag_->setup().value(),
        .repairTried = sleepFlag_->repairTried().value(),
        .wasSetUp = defaults_->boolean(SleepFlagController::helperWasSetUpKey).value_or(false),
        .silence = sleepFlag_->silence().value()};
}

PanelInput StateAggregator::panelInput(const PanelHelperFacts& helper) const {
    const bool lidWish = settings().stayAwakeLidClosedOnBattery;
    const bool lidMatters = hasBattery() && lidWish;
    // Designated initializers must follow the order in which PanelInput declares its fields.
    PanelInput input{.decision = decision(),
                     .mode = mode(),
                     .labels = sessionLabels(),
                     .hints = sessionHints(),
                     .calendar = UserCalendar::current(),
                     .locale = UserLocale::current(),
                     .pausedUntil = pause().until,
                     .clock = stateClock(),
                     .settings = settings(),
                     .helperRepairTried = helper.repairTried,
                     .lidClosedHintDismissed = lidClosedHintDismissed(),
                     .reachableUntil = reachable().until,
                     .enabled = enabled(),
                     .onBattery = onBattery(),
                     .macSleep = macSleep(),
                     .batteryPercent = batteryPercent(),
                     .sleepNote = sleepNote(),
                     .holdFailure = holdFailure()};
    // Agents without a known name get no entry at all.
    for (const auto& [identity, name] : agentHosts())
        if (name) input.hosts.emplace(identity, *name);
    // Independent of the battery and the lid setting: sleep left disabled matters even where the
    // lid wish is off.
    input.flagLeftOn = helper.status != HelperStatus::enabled && helper.sleepDisabled;
    // The state requiresApproval is read by history: before the helper was ever set up it means
    // setup is needed, afterwards that the helper was lost. The two flags are therefore never both
    // set.
    input.lidClosedNeedsSetup =
        lidMatters && !helper.wasSetUp &&
        (helper.setup == HelperSetup::notSetUp || helper.setup == HelperSetup::requiresApproval);
    input.helperNotResponding = lidMatters && helper.setup == HelperSetup::notResponding;
    input.helperLost = lidMatters && (helper.setup == HelperSetup::lost ||
                                      (helper.setup == HelperSetup::requiresApproval && helper.wasSetUp));
    if (lidMatters) input.helperSilence = helper.silence;
    return input;
}

} // namespace velkaro
