#pragma once

#include "App/StateAggregator.hpp"
#include "Models/PublishedOnChange.hpp"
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

    Subscription subscribe(std::function<void()> changed) override;
    void unsubscribe(Subscription subscription) override;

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
    void hubWillChange();
    void tell();

    std::shared_ptr<StateAggregator> hub_;
    MainQueue& main_;
    WillChangeAnnouncer::Subscription hubSubscription_;
    std::map<Subscription, std::function<void()>> listeners_;
    Subscription next_ = 0;
    bool pending_ = false;
    ShortcutChoices toldChoices_;
    StateAggregator::ShortcutProblems toldProblems_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // posted calls hold it weakly
};

} // namespace velkaro
