/*
 * Keeps the panel's shared values in one published struct: each setter, and the reduce-motion
 * callback, copies the current struct, replaces one field and passes the copy to `change`.
 */
#include "UI/Panel/PanelContext.hpp"

#include "UI/ReduceMotion.hpp"

namespace velkaro {

PanelContext::PanelContext(Services services)
    : services_(services), values_(Values{.panelIsOpen = true,
                                          .panelFrozenTime = {},
                                          .reduceMotion = ReduceMotion::isOn(),
                                          .robotUnit = 1.0}) {
    reduceMotionSubscription_ = ReduceMotion::changes().subscribe([this](bool on) {
        Values next = values_.value();
        next.reduceMotion = on;
        change(next);
    });
}

// The callback captures `this`, so it must not outlive the context.
PanelContext::~PanelContext() { ReduceMotion::changes().unsubscribe(reduceMotionSubscription_); }

void PanelContext::setPanelIsOpen(bool open) {
    Values next = values_.value();
    next.panelIsOpen = open;
    change(next);
}

void PanelContext::setPanelFrozenTime(std::optional<double> time) {
    Values next = values_.value();
    next.panelFrozenTime = time;
    change(next);
}

void PanelContext::setRobotUnit(double unit) {
    Values next = values_.value();
    next.robotUnit = unit;
    change(next);
}

void PanelContext::change(Values next) {
    // An equal struct is dropped: setting `robotUnit` to 1.0 while it is 1.0 reaches no
    // subscriber.
    if (next != values_.value()) values_.publish(next);
}

} // namespace velkaro
