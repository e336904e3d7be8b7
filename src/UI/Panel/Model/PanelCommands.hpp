#pragma once

#include "Detection/DetectionSettings.hpp"
#include "Detection/ProcessInfo.hpp"
#include "Detection/SleepOutlook.hpp"
#include "Detection/TimedModes.hpp"
#include "UI/Panel/Model/PreferencesTab.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velkaro {

// What the panel's dispatcher asks of the application state, without any type of the
// views' toolkit: the application adapts its state hub to it, tests use a fake. Every
// call runs on the main thread and returns at once; failures become published state of
// the hub, never results here (except `goToAgent`'s).
class PanelCommands {
  public:
    virtual ~PanelCommands() = default;

    virtual void startPause(PauseChoice choice) = 0;
    virtual void startReachable(ReachableChoice choice) = 0;
    // `automatic` removes the agent's rule.
    virtual void setRule(AgentRule rule, const std::string& agentID) = 0;
    // Brings the agent's host application (else `fallbackApp`) forward; false when none
    // came forward.
    virtual bool goToAgent(const ProcessIdentity& agent, std::optional<std::int32_t> fallbackApp) = 0;
    // Lifts an administrator's switching off of the helper and registers it again.
    virtual void allowHelperAgain() = 0;
    // Starts the user's repair of the helper and returns before it ends.
    virtual void repairHelper() = 0;
    // The tab the settings window opens on next.
    virtual void setPreferencesTab(PreferencesTab tab) = 0;
    // Persisted by the state when the value changes.
    virtual void setLidClosedHintDismissed(bool dismissed) = 0;
    virtual void resumeNow() = 0;
    virtual void stopReachable() = 0;
    // Whether the agents tab shows the section of other tools.
    virtual void setShowsOtherTools(bool shows) = 0;
    virtual void setSleepNote(std::optional<SleepNote> note) = 0;
};

// Commands taken and dropped, for programs that show a panel without an application
// state behind it; a go-to finds nothing. A program that acts on some overrides those.
class NoPanelCommands : public PanelCommands {
  public:
    void startPause(PauseChoice) override {}
    void startReachable(ReachableChoice) override {}
    void setRule(AgentRule, const std::string&) override {}
    bool goToAgent(const ProcessIdentity&, std::optional<std::int32_t>) override { return false; }
    void allowHelperAgain() override {}
    void repairHelper() override {}
    void setPreferencesTab(PreferencesTab) override {}
    void setLidClosedHintDismissed(bool) override {}
    void resumeNow() override {}
    void stopReachable() override {}
    void setShowsOtherTools(bool) override {}
    void setSleepNote(std::optional<SleepNote>) override {}
};

} // namespace velkaro
