#pragma once

#include "UI/Panel/Model/PanelCommands.hpp"

#include <memory>

namespace velkaro {

class StateAggregator;

// The panel's commands on the state hub. Holds the hub weakly: once the hub is gone every
// command does nothing and `goToAgent` answers false. Main thread only.
class HubPanelCommands final : public PanelCommands {
  public:
    explicit HubPanelCommands(std::weak_ptr<StateAggregator> hub);

    void startPause(PauseChoice choice) override;
    void startReachable(ReachableChoice choice) override;
    void setRule(AgentRule rule, const std::string& agentID) override;
    bool goToAgent(const ProcessIdentity& agent, std::optional<std::int32_t> fallbackApp) override;
    // The sleep-flag controller's helper service opens the desktop's settings for it.
    void allowHelperAgain() override;
    void repairHelper() override;
    void setPreferencesTab(PreferencesTab tab) override;
    void setLidClosedHintDismissed(bool dismissed) override;
    void resumeNow() override;
    void stopReachable() override;
    void setShowsOtherTools(bool shows) override;
    void setSleepNote(std::optional<SleepNote> note) override;

  private:
    std::weak_ptr<StateAggregator> hub_;
};

} // namespace velkaro
