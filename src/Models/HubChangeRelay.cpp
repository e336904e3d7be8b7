/*
 * Gathers change announcements into one posted turn of the main queue and then calls the listeners
 * in subscription order.
 */
#include "Models/HubChangeRelay.hpp"

#include <vector>

namespace velkaro {

HubChangeRelay::~HubChangeRelay() { stopListening_(); }

HubChangeRelay::Subscription HubChangeRelay::subscribe(std::function<void()> changed) {
    listeners_.emplace(next_, std::move(changed));
    return next_++;
}

void HubChangeRelay::unsubscribe(Subscription subscription) { listeners_.erase(subscription); }

void HubChangeRelay::willChange() {
    if (pending_) return;
    pending_ = true;
    main_.post([this, weak = std::weak_ptr<int>(alive_)] {
        if (!weak.lock()) return;
        // Cleared before the listeners run, so that an announcement made by one of them posts
        // another turn.
        pending_ = false;
        tell();
    });
}

void HubChangeRelay::tell() {
    if (worth_ && !worth_()) return;
    std::vector<Subscription> ids;
    for (const auto& [id, listener] : listeners_)
        ids.push_back(id);
    for (const Subscription id : ids) { // a listener may unsubscribe itself or another
        const auto found = listeners_.find(id);
        if (found == listeners_.end()) continue;
        // A copy, because a listener that unsubscribes itself destroys the stored function while
        // it runs.
        const auto listener = found->second;
        listener();
    }
}

} // namespace velkaro
