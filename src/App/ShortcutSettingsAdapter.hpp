#pragma once

#include "App/StateAggregator.hpp"
#include "Models/HubChangeRelay.hpp"
#include "Platform/Queue.hpp"
#include "Shortcut/ShortcutSettings.hpp"

#include <functional>
#include <map>
#include <memory>

namespace velkaro {

// The state hub as the Shortcuts tab sees it: the shortcut choices and problems and the
// commands on them. The hub announces its changes before it stores them; listeners are
// told on a later turn of the main queue, once the new values are stored, and only when
// the choices or the problems differ from what they were last told (several changes of
// one turn make one call). Main thread only; `main` must outlive it.
class ShortcutSettingsAdapter final : public ShortcutSettings {
  public:
    ShortcutSettingsAdapter(std::shared_ptr<StateAggregator> hub, MainQueue& main);
    ~ShortcutSettingsAdapter() override;
    ShortcutSettingsAdapter(const ShortcutSettingsAdapter&) = delete;
    ShortcutSettingsAdapter& operator=(const ShortcutSettingsAdapter&) = delete;

    Subscription subscribe(std::function<void()> changed) override { return relay_.subscribe(std::move(changed)); }
    void unsubscribe(Subscription subscription) override { relay_.unsubscribe(subscription); }

    [[nodiscard]] const ShortcutChoices& shortcutChoices() const override { return hub_->shortcutChoices(); }
    [[nodiscard]] const std::map<ShortcutAction, ShortcutProblem>& shortcutProblems() const override {
        return hub_->shortcutProblems();
    }
    void setShortcut(const std::optional<Shortcut>& shortcut, ShortcutAction action) override {
        hub_->setShortcut(shortcut, action);
    }
    void resetShortcut(ShortcutAction action) override { hub_->resetShortcut(action); }
    void setShortcutRecording(bool recording) override { hub_->setShortcutRecording(recording); }

  private:
    // Whether the choices or the problems differ from what the listeners were last told;
    // notes them as told.
    bool changedSinceTold();

    std::shared_ptr<StateAggregator> hub_;
    ShortcutChoices toldChoices_;
    StateAggregator::ShortcutProblems toldProblems_;
    HubChangeRelay relay_; // last: it calls back into the members above
};

} // namespace velkaro
