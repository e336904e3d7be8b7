#include "UI/Panel/PanelClock.hpp"

namespace velkaro {

PanelClock::PanelClock(PanelContext& context, std::function<void(Date)> content)
    : context_(context), content_(std::move(content)) {
    subscription_ = context_.changes().subscribe([this](const PanelContext::Values& next) {
        if (next.panelIsOpen != context_.panelIsOpen()) openChanged(next.panelIsOpen);
    });
    evaluate();
    if (context_.panelIsOpen()) schedule();
}

PanelClock::~PanelClock() {
    context_.changes().unsubscribe(subscription_);
    pending_.cancel();
}

void PanelClock::evaluate() { content_(context_.clocks().wallNow()); }

void PanelClock::openChanged(bool open) {
    pending_.cancel();
    pending_ = {};
    if (!open) return;
    // Subscribers hear the change before it is stored: the first date follows on the next
    // turn, when the views read the panel as open.
    pending_ = context_.main().postAfter(0.0, [this] {
        evaluate();
        schedule();
    });
}

void PanelClock::schedule() {
    pending_ = context_.main().postAfter(interval, [this] {
        evaluate();
        schedule();
    });
}

} // namespace velkaro
