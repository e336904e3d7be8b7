#include "App/SettingsHubAdapter.hpp"

#include <vector>

namespace velkaro {

SettingsHubAdapter::SettingsHubAdapter(std::shared_ptr<StateAggregator> hub, UserDefaults& defaults, MainQueue& main)
    : hub_(std::move(hub)), defaults_(defaults), main_(main),
      hubSubscription_(hub_->objectWillChange().subscribe([this] { hubWillChange(); })) {}

SettingsHubAdapter::~SettingsHubAdapter() { hub_->objectWillChange().unsubscribe(hubSubscription_); }

SettingsHub::Subscription SettingsHubAdapter::subscribe(std::function<void()> changed) {
    listeners_.emplace(next_, std::move(changed));
    return next_++;
}

void SettingsHubAdapter::unsubscribe(Subscription subscription) { listeners_.erase(subscription); }

bool SettingsHubAdapter::onboardingCompleted() const {
    return defaults_.boolean(onboardingCompletedKey).value_or(false);
}

void SettingsHubAdapter::setOnboardingCompleted() { defaults_.setBool(onboardingCompletedKey, true); }

// The hub announces before it stores: the listeners are told on the next turn.
void SettingsHubAdapter::hubWillChange() {
    if (pending_) return;
    pending_ = true;
    main_.post([this, weak = std::weak_ptr<int>(alive_)] {
        if (!weak.lock()) return;
        pending_ = false;
        std::vector<Subscription> ids;
        for (const auto& [id, listener] : listeners_)
            ids.push_back(id);
        for (const Subscription id : ids) { // a listener may unsubscribe itself or another
            const auto found = listeners_.find(id);
            if (found == listeners_.end()) continue;
            const auto listener = found->second;
            listener();
        }
    });
}

} // namespace velkaro
