/*
 * Draws an agent's state as a stroked ring and cross-fades one state into the next. `StateRing`
 * turns the row's state and the panel's values into a state, a motion flag and a frozen time, and
 * creates or deletes its `RingView` to match. The view notes that request in `shown_` and draws it
 * once `layoutRing` has measured the outline, because the working dash is cut from `length_`. Its
 * layers form two branches under the root, the host with the ring inside and the fading copy, so
 * old and new can have separate opacities.
 */
#include "UI/Panel/StateRing.hpp"

#include "UI/Accessibility.hpp"
#include "UI/Color.hpp"
#include "UI/Panel/Model/RobotMotion.hpp"
#include "UI/Panel/PanelMetrics.hpp"
#include "UI/Shapes.hpp"

#include <QResizeEvent>

#include <cmath>

namespace velkaro {
namespace {

// The working arc's still position: an eighth of a turn.
constexpr double stillTurn = 0.125;

// A layer that fills its parent from the top left.
Layer& filling(Layer& parent) {
    Layer& layer = parent.addSublayer();
    layer.anchorPoint = QPointF(0, 0);
    return layer;
}

} // namespace

// The ring sits inside a host so that two opacities can multiply: the host's carries the
// cross-fade while the ring's own carries the waiting pulse. The copy starts at opacity 0 and
// stays unseen until a change of state.
RingView::RingView(QWidget* parent, FrameTicker& ticker) : MotionView(parent, ticker) {
    host_ = &filling(rootLayer());
    ring_ = &filling(*host_);
    ring_->lineWidth = lineWidth;
    ring_->shape = LayerShape{.path = {}, .strokeColor = Qt::transparent, .fillColor = Qt::transparent, .lineCap = Qt::RoundCap,
                              .dashPattern = {}};
    fading_ = &filling(rootLayer());
    fading_->opacity = 0;
}

void RingView::show(PanelRow::State state, bool moves, std::optional<double> frozenTime) {
    const Shown next{.state = state, .moves = moves, .frozenTime = frozenTime};
    if (shown_ == next) return;
    // Worked out before `shown_` is overwritten, as it compares the old state with the new. The
    // first ring ever asked for has no predecessor and so appears without a fade.
    const bool fading = shown_ && shown_->state != state && moves;
    shown_ = next;
    if (length_ == 0) return; // the first layout draws
    withoutActions([&] { draw(fading); });
}

void RingView::resizeEvent(QResizeEvent* event) {
    MotionView::resizeEvent(event);
    layoutRing();
}

void RingView::layoutRing() {
    const QSizeF bounds(size());
    // Skips an empty or unchanged size. The negated comparison leaves `length_` at 0 until there
    // is a real width, which keeps `show` from drawing.
    if (!(bounds.width() > 0) || ring_->bounds == bounds) return;
    // Half the line lies on each side of the path, so 0.75 pixels are taken off every edge: a view
    // of 34 gives an outline of 32.5 and the stroke stays inside the bounds.
    const double inset = lineWidth / 2;
    const QPainterPath outline =
        Shapes::continuousRoundedRect(QRectF(QPointF(0, 0), bounds).adjusted(inset, inset, -inset, -inset), cornerRadius);
    withoutActions([&] {
        for (Layer* layer : {host_, ring_, fading_}) layer->bounds = bounds;
        ring_->shape->path = outline;
        length_ = outline.length();
        // The dash lengths derive from the outline's length, so a new size needs a new drawing
        // even when the state is the same.
        draw(/*fading=*/false);
    });
}

// Must run before `draw` touches the ring, since it copies the old shape, dash phase and opacity
// from it. An idle ring is copied with its transparent stroke, so coming from idle only the new
// ring is seen.
void RingView::fadeOutOldRing(double now) {
    // The old ring as it shows now, still, in its own layer.
    fading_->shape = ring_->shape;
    fading_->lineWidth = ring_->lineWidth;
    fading_->lineDashPhase = ring_->presentationValue(LayerProperty::lineDashPhase, now);
    // Both opacities count, since a change may come in the middle of an earlier fade: a host at
    // 0.5 around a pulse at 0.8 starts the copy at 0.4, without a jump.
    const double from = host_->presentationValue(LayerProperty::opacity, now) * ring_->presentationValue(LayerProperty::opacity, now);
    const CubicCurve linear{.x1 = 0, .y1 = 0, .x2 = 1, .y2 = 1, .duration = fadeDuration};
    fading_->opacity = 0;
    fading_->add("state", LayerAnimation::move(LayerProperty::opacity, from, 0.0, linear, now));
    host_->opacity = 1;
    host_->add("state", LayerAnimation::move(LayerProperty::opacity, 0.0, 1.0, linear, now));
}

void RingView::draw(bool fading) {
    if (!shown_) return;
    if (fading) fadeOutOldRing(rootLayer().mediaTime()); // as it shows now, loops and all
    // Comes after the copy, which still needs the values of the running loops, and before the new
    // state starts a loop of its own.
    ring_->endLoops();
    LayerShape& shape = *ring_->shape;
    const double length = length_;
    switch (shown_->state) {
    case PanelRow::State::working: {
        shape.strokeColor = Color::brand();
        shape.dashPattern = {0.75 * length, 0.25 * length};
        const MotionTrack& turn = RingMotion::turn();
        const double v = shown_->frozenTime ? turn.value(turn.phase(*shown_->frozenTime)) : stillTurn;
        // The still frame uses the same mapping as the loop below. With a length of 100 the dash
        // is 75 on and 25 off, and the still turn of 0.125 gives a phase of 87.5.
        ring_->lineDashPhase = length * (1 - v);
        // Undoes the dimmer opacity that a frozen waiting ring may have left.
        ring_->opacity = 1;
        if (shown_->moves) ring_->loop(turn, LayerProperty::lineDashPhase, [length](double value) { return length * (1 - value); });
        break;
    }
    case PanelRow::State::waiting: {
        shape.strokeColor = PanelMetrics::waitingAmber();
        shape.dashPattern.clear();
        const MotionTrack& pulse = RingMotion::pulse();
        ring_->opacity = shown_->frozenTime ? pulse.value(pulse.phase(*shown_->frozenTime)) : 1.0;
        if (shown_->moves) ring_->loop(pulse, LayerProperty::opacity);
        break;
    }
    case PanelRow::State::idle:
        shape.strokeColor = Qt::transparent;
        break;
    }
}

StateRing::StateRing(PanelContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    Accessibility::describe(*this, QAccessible::Graphic, /*leaf=*/true);
    Accessibility::setHidden(*this, true);
    setFixedSize(side, side);
    subscription_ = context_.changes().subscribe([this](const PanelContext::Values& next) { refresh(next, /*fromIdle=*/false); });
}

StateRing::~StateRing() { context_.changes().unsubscribe(subscription_); }

void StateRing::setState(PanelRow::State state) {
    // `state_` is idle before anyone has set it, so `stated_` keeps a row's first state from
    // counting as a change from idle.
    const bool fromIdle = stated_ && state_ == PanelRow::State::idle && state != PanelRow::State::idle;
    stated_ = true;
    state_ = state;
    refresh(context_.changes().value(), fromIdle);
}

void StateRing::refresh(const PanelContext::Values& values, bool fromIdle) {
    const bool moves = values.panelIsOpen && !values.reduceMotion && !values.panelFrozenTime;
    // Without motion an idle ring goes at once, and without a view there is nothing to dissolve.
    // Otherwise the view is kept so that its old ring can fade out.
    if (state_ == PanelRow::State::idle && (!moves || !view_)) {
        delete view_; // an idle row has no ring at all; a later one starts afresh
        view_ = nullptr;
        return;
    }
    if (!view_) {
        view_ = new RingView(this, context_.ticker());
        view_->setGeometry(rect());
        // Qualified because `RingView::show` hides the widget's own `show`.
        view_->QWidget::show();
        // A ring that comes to a row that had none dissolves in from nothing.
        if (fromIdle && moves) view_->show(PanelRow::State::idle, moves, values.panelFrozenTime);
    }
    // Moving, a ring that goes idle dissolves out and its view stays, drawing nothing.
    view_->show(state_, moves, values.panelFrozenTime);
}

} // namespace velkaro
