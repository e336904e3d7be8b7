/*
 * Keeps at most one delivery scheduled at a time; a change that finds one waiting adds nothing.
 */
#include "Platform/Throttle.hpp"

#include <algorithm>

namespace velkaro {

Throttle::Throttle(TaskQueue& queue, double interval, std::function<void()> deliver, const Clocks& clocks)
    : queue_(queue), interval_(interval), clocks_(clocks), state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
}

Throttle::~Throttle() {
    state_->waiting.cancel();
}

void Throttle::changed() {
    if (state_->waiting.flag() && !state_->waiting.done()) return; // the waiting delivery will read this change
    const double now = clocks_.awakeNow();
    // With an interval of 2, a last delivery at 10 and now 10.5, the delay is 1.5.
    const double delay = state_->lastDelivery ? std::max(0.0, *state_->lastDelivery + interval_ - now) : 0.0;
    // The weak pointer lets the state go with the object. Once locked, it stays alive through
    // `deliver`, even if that destroys the Throttle.
    state_->waiting = queue_.postAfter(delay, [weak = std::weak_ptr<State>(state_), &clocks = clocks_] {
        auto state = weak.lock();
        if (!state) return;
        state->lastDelivery = clocks.awakeNow();
        state->deliver();
    });
}

} // namespace velkaro
