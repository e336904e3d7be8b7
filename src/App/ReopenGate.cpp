#include "App/ReopenGate.hpp"

namespace velkaro {

ReopenGate::ReopenGate(TaskQueue& queue, const Clocks& clocks, std::function<void()> openSettings)
    : queue_(queue), clocks_(clocks), state_(std::make_shared<State>()) {
    state_->openSettings = std::move(openSettings);
}

void ReopenGate::notificationResponded(double uptime) {
    state_->lastClick = uptime;
    state_->pending.reset(); // a reopen waiting to open is the click's own: cancelled
}

void ReopenGate::reopen() {
    if (state_->lastClick && clocks_.awakeNow() - *state_->lastClick <= clickWindow) return;
    const std::uint64_t number = ++state_->reopens;
    state_->pending = number;
    queue_.postAfter(settleDelay, [weak = std::weak_ptr<State>(state_), number] {
        auto state = weak.lock();
        if (!state || state->pending != number) return; // answered, or a later reopen took over
        state->pending.reset();
        state->openSettings();
    });
}

} // namespace velkaro
