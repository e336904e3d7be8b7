/*
 * Remembers the shortcut choices and problems last reported and gives the relay a check against
 * them, so that unrelated hub changes reach no listener.
 */
#include "App/ShortcutSettingsAdapter.hpp"

namespace velkaro {

ShortcutSettingsAdapter::ShortcutSettingsAdapter(std::shared_ptr<StateAggregator> hub, MainQueue& main)
    : hub_(std::move(hub)), toldChoices_(hub_->shortcutChoices()), toldProblems_(hub_->shortcutProblems()),
      relay_(hub_->objectWillChange(), main, [this] { return changedSinceTold(); }) {}

ShortcutSettingsAdapter::~ShortcutSettingsAdapter() = default;

bool ShortcutSettingsAdapter::changedSinceTold() {
    if (hub_->shortcutChoices() == toldChoices_ && hub_->shortcutProblems() == toldProblems_) return false;
    // Both are renewed even if one differs, so the next check compares with this state.
    toldChoices_ = hub_->shortcutChoices();
    toldProblems_ = hub_->shortcutProblems();
    return true;
}

} // namespace velkaro
