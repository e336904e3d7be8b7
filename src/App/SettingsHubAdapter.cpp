/*
 * Binds the adapter to the hub and reads and writes the onboarding flag straight in the user
 * defaults, so setting that flag involves no hub call.
 */
#include "App/SettingsHubAdapter.hpp"

namespace velkaro {

SettingsHubAdapter::SettingsHubAdapter(std::shared_ptr<StateAggregator> hub, UserDefaults& defaults, MainQueue& main)
    : hub_(std::move(hub)), defaults_(defaults), relay_(hub_->objectWillChange(), main) {}

SettingsHubAdapter::~SettingsHubAdapter() = default;

bool SettingsHubAdapter::onboardingCompleted() const {
    // A flag that was never stored counts as not completed.
    return defaults_.boolean(onboardingCompletedKey).value_or(false);
}

void SettingsHubAdapter::setOnboardingCompleted() { defaults_.setBool(onboardingCompletedKey, true); }

} // namespace velkaro
