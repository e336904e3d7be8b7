#include "App/ShortcutSettingsAdapter.hpp"

#include <vector>

namespace velkaro {

ShortcutSettingsAdapter::ShortcutSettingsAdapter(std::shared_ptr<StateAggregator> hub, MainQueue& main)
    : hub_(std::move(hub)), main_(main),
      hubSubscription_(hub_->objectWillChange().subscribe([this] { hubWillChange(); })),
      toldChoices_(hub_->shortcutChoices()), toldProblems_(hub_->shortcutProblems()) {}

ShortcutSettingsAdapter::~ShortcutSettingsAdapter() {
    hub_->objectWillChange().unsubscribe(hubSubscription_);
}

ShortcutSettings::Subscription ShortcutSettingsAdapter::subscribe(std::function<void()> changed) {
    listeners_.emplace(next_, std::move(changed));
    return next_++;
}

void ShortcutSettingsAdapter::unsubscribe(Subscription subscription) {
    listeners_.erase(subscription);
}

void ShortcutSettingsAdapter::hubWillChange() {
    if (pending_) return;
    pending_ = true;
    main_.post([this, weak = std::weak_ptr<int>(alive_)] {
        if (!weak.lock()) return;
        pending_ = false;
        tell();
    });
}

void ShortcutSettingsAdapter::tell() {
    if (hub_->shortcutChoices() == toldChoices_ && hub_->shortcutProblems() == toldProblems_) return;
    toldChoices_ = hub_->shortcutChoices();
    toldProblems_ = hub_->shortcutProblems();
    std::vector<Subscription> ids;
    for (const auto& [id, listener] : listeners_)
        ids.push_back(id);
    for (const Subscription id : ids) { // a listener may unsubscribe itself or another
        const auto found = listeners_.find(id);
        if (found == listeners_.end()) continue;
        const auto listener = found->second;
        listener();
    }
}

} // namespace velkaro
