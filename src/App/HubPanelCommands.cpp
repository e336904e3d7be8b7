/*
 * Forwards each panel command to the hub's method of the same name with the same arguments. A
 * command locks the weak pointer for the length of its own call, so the hub can't be destroyed
 * halfway through it, and a panel that outlives the hub can still call in without harm. Nothing
 * but that pointer is kept between calls.
 */
#include "App/HubPanelCommands.hpp"

#include "App/StateAggregator.hpp"

namespace velkaro {

HubPanelCommands::HubPanelCommands(std::weak_ptr<StateAggregator> hub) : hub_(std::move(hub)) {}

void HubPanelCommands::startPause(PauseChoice choice) {
    if (auto hub = hub_.lock()) hub->startPause(choice);
}

void HubPanelCommands::startReachable(ReachableChoice choice) {
    if (auto hub = hub_.lock()) hub->startReachable(choice);
}

void HubPanelCommands::setRule(AgentRule rule, const std::string& agentID) {
    if (auto hub = hub_.lock()) hub->setRule(rule, agentID);
}

bool HubPanelCommands::goToAgent(const ProcessIdentity& agent, std::optional<std::int32_t> fallbackApp) {
    auto hub = hub_.lock();
    // The null test has to stand first, because && then skips the call on a missing hub. A caller
    // can't tell that case from a hub that answered false.
    return hub && hub->goToAgent(agent, fallbackApp);
}

void HubPanelCommands::allowHelperAgain() {
    if (auto hub = hub_.lock()) hub->allowHelperAgain();
}

void HubPanelCommands::repairHelper() {
    if (auto hub = hub_.lock()) hub->repairHelper();
}

void HubPanelCommands::setPreferencesTab(PreferencesTab tab) {
    if (auto hub = hub_.lock()) hub->setPreferencesTab(tab);
}

void HubPanelCommands::setLidClosedHintDismissed(bool dismissed) {
    if (auto hub = hub_.lock()) hub->setLidClosedHintDismissed(dismissed);
}

void HubPanelCommands::resumeNow() {
    if (auto hub = hub_.lock()) hub->resumeNow();
}

void HubPanelCommands::stopReachable() {
    if (auto hub = hub_.lock()) hub->stopReachable();
}

void HubPanelCommands::setShowsOtherTools(bool shows) {
    if (auto hub = hub_.lock()) hub->setShowsOtherTools(shows);
}

void HubPanelCommands::setSleepNote(std::optional<SleepNote> note) {
    if (auto hub = hub_.lock()) hub->setSleepNote(std::move(note));
}

} // namespace velkaro
