/*
 * Moves one number between two ends by the ticker's clock. `animateTo` records the ends, the start
 * time and the timing, and the shown value is computed from them when asked for. `frame` ends the
 * move by dropping `timing_`, after which the value rests at `to_`.
 */
#include "UI/Panel/AnimatedValue.hpp"

#include "UI/ReduceMotion.hpp"

namespace velkaro {

AnimatedValue::AnimatedValue(QWidget& owner, double initial, FrameTicker& ticker)
    : owner_(owner), ticker_(ticker), from_(initial), to_(initial) {
    ticker_.attach(*this);
}

AnimatedValue::~AnimatedValue() { ticker_.detach(*this); }

double AnimatedValue::valueAt(double now) const {
    if (!timing_) return to_;
    return from_ + (to_ - from_) * timing_->progress(now - begin_);
}

double AnimatedValue::value() const { return valueAt(ticker_.now()); }

bool AnimatedValue::isMoving() const { return timing_ && ticker_.now() - begin_ < timing_->duration(); }

void AnimatedValue::animateTo(double target, const Timing& timing) {
    if (target == to_) return;
    if (ReduceMotion::isOn()) {
        setValue(target);
        return;
    }
    const double now = ticker_.now();
    // Read before `to_` and `timing_` change, so a redirected move doesn't jump: heading for 100
    // and now at 60, a new target of 20 runs from 60 to 20.
    from_ = valueAt(now);
    to_ = target;
    begin_ = now;
    timing_ = timing;
    ticker_.reconsider();
}

void AnimatedValue::setValue(double target) {
    from_ = to_ = target;
    timing_.reset();
    if (onFrame_)
        onFrame_();
    else
        owner_.update();
    ticker_.reconsider();
}

// Tests `timing_` and not `isMoving`, which is already false when the time is up: one more frame
// is needed to land.
bool AnimatedValue::wantsFrames(double /*now*/) const { return owner_.isVisible() && timing_.has_value(); }

void AnimatedValue::frame(double now) {
    if (timing_ && now - begin_ >= timing_->duration()) {
        from_ = to_;
        timing_.reset();
    }
    if (onFrame_)
        onFrame_();
    else
        owner_.update();
}

} // namespace velkaro
