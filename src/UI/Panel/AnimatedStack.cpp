/*
 * Lays out child widgets in a column and animates their places, their opacities and the column's
 * height. `setItems` and `relayout` set targets; the animated values call `layoutNow` as they
 * change, and it turns the values shown now into geometry and opacity effects, then reports a new
 * height through `onHeightChange_`. A nested stack reports to its parent stack the same way, so a
 * change deep inside travels up one level at a time. `laying_` stops a layout from re-entering
 * itself, and `quiet_` holds back heights while targets are half set.
 */
#include "UI/Panel/AnimatedStack.hpp"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velkaro {

// An empty stack is as high as its two paddings. `value` reads `context_`, so `height_` must stay
// declared after it.
AnimatedStack::AnimatedStack(PanelContext& context, double spacing, Padding padding, QWidget* parent)
    : QWidget(parent), context_(context), spacing_(spacing), padding_(padding), height_(value(padding.top + padding.bottom)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

AnimatedStack::~AnimatedStack() = default;

std::unique_ptr<AnimatedValue> AnimatedStack::value(double initial) {
    auto out = std::make_unique<AnimatedValue>(*this, initial, context_.ticker());
    // A frame of a move and a direct `setValue` both end up here, so one changed value lays out
    // the whole column.
    out->setOnFrame([this] { layoutNow(); });
    return out;
}

// A value resting at its target is left alone, because `setValue` runs a layout even when the
// number is the same. One still moving towards that target is landed, so a call without timing
// ends a running move.
void AnimatedStack::move(AnimatedValue& value, double target, const std::optional<Timing>& timing) {
    if (timing && !context_.reduceMotion())
        value.animateTo(target, *timing);
    else if (value.target() != target || value.isMoving())
        value.setValue(target);
}

AnimatedStack::Place AnimatedStack::placeOf(const QWidget& widget, int stackWidth) const {
    const double inner = std::max(0.0, stackWidth - padding_.left - padding_.right);
    const bool expands = (widget.sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag) != 0;
    const double width = expands ? inner : std::min(inner, static_cast<double>(widget.sizeHint().width()));
    int w = static_cast<int>(std::floor(width));
    // With a stack 300 wide and paddings of 10, `inner` is 280; a child whose hint is 101 wide
    // starts at 10 + round(89.5) = 100. A bleed of 6 then makes that 94, with a width of 113.
    double x = padding_.left + std::round((inner - w) / 2);
    if (const auto* bleeding = dynamic_cast<const Bleeding*>(&widget)) {
        const int bleed = static_cast<int>(std::round(bleeding->bleed()));
        x -= bleed;
        w += 2 * bleed;
    }
    double height = 0;
    // A nested stack is asked for its unrounded height, since `heightForWidth` rounds up and the
    // fractions would add to the places below.
    if (const auto* stack = dynamic_cast<const AnimatedStack*>(&widget))
        height = stack->naturalHeight(w);
    else
        height = widget.hasHeightForWidth() ? widget.heightForWidth(w) : widget.sizeHint().height();
    return {.x = x, .width = static_cast<double>(w), .height = std::max(0.0, height)};
}

double AnimatedStack::drawnHeight(const QWidget& widget, double natural) {
    if (const auto* moving = dynamic_cast<const MovingHeight*>(&widget)) return moving->currentHeight();
    return natural;
}

// Negative while a block is still opening: if the places below assume 40 and it draws 25, the
// drift is -15 and they are pulled up by that much. A leaving item takes no room in the column, so
// it has none.
double AnimatedStack::drift(const Item& item) const {
    if (item.leaving || !item.widget) return 0;
    const auto* moving = dynamic_cast<const MovingHeight*>(item.widget.data());
    return moving ? moving->currentHeight() - item.height->value() : 0;
}

// Spacing goes between items and not around them: heights of 20 and 30 with spacing 8 and paddings
// of 4 give 4 + 20 + 8 + 30 + 4 = 66.
double AnimatedStack::naturalHeight(int width) const {
    double y = padding_.top;
    bool any = false;
    for (const auto& item : items_) {
        if (item.leaving || !item.widget) continue;
        if (any) y += spacing_;
        y += placeOf(*item.widget, width).height;
        any = true;
    }
    return y + padding_.bottom;
}

int AnimatedStack::heightForWidth(int width) const { return static_cast<int>(std::ceil(naturalHeight(width))); }

// Follows the height being drawn, while `heightForWidth` gives the one the stack settles at; the
// two differ during a move.
QSize AnimatedStack::sizeHint() const { return {width(), static_cast<int>(std::ceil(currentHeight()))}; }

double AnimatedStack::currentHeight() const {
    // `height_` was summed from the heights the places assume, so what moving children draw beyond
    // or short of those is added here.
    double height = height_->value();
    for (const auto& item : items_) height += drift(item);
    return height;
}

QRectF AnimatedStack::currentGeometry(const QWidget& item) const {
    for (const auto& entry : items_)
        if (entry.widget == &item) return QRectF(item.geometry());
    return {};
}

void AnimatedStack::setItems(const std::vector<QWidget*>& items, const std::optional<Timing>& timing) {
    const bool animate = timing && !context_.reduceMotion();
    // Items that stay or arrive, in the new order; those that leave follow them.
    std::vector<Item> next;
    std::vector<QWidget*> arrived;
    for (QWidget* widget : items) {
        auto found = std::ranges::find_if(items_, [widget](const Item& item) { return item.widget == widget; });
        if (found != items_.end()) {
            // The item keeps its animated values, so one that was leaving and is wanted again
            // turns back from the opacity it has now. Taking it out of `items_` leaves there just
            // those missing from the new list.
            found->leaving = false;
            next.push_back(std::move(*found));
            items_.erase(found);
            continue;
        }
        if (widget->parentWidget() != this) widget->setParent(this);
        if (auto* moving = dynamic_cast<MovingHeight*>(widget)) moving->setOnHeightChange([this] { layoutNow(); });
        next.push_back(Item{.widget = widget,
                            .y = value(0),
                            .opacity = value(animate ? 0.0 : 1.0),
                            .height = value(placeOf(*widget, width()).height),
                            .leaving = false});
        arrived.push_back(widget);
        widget->show();
    }
    for (auto& old : items_) {
        // The pointer is null once the widget has been deleted elsewhere; such an entry is
        // dropped.
        if (!old.widget) continue;
        if (!animate) {
            old.widget->hide();
            continue;
        }
        old.leaving = true;
        next.push_back(std::move(old));
    }
    items_ = std::move(next);
    // Arriving items start where they will stand, and only fade in.
    double y = padding_.top;
    bool any = false;
    for (auto& item : items_) {
        if (item.leaving) continue;
        if (any) y += spacing_;
        if (std::ranges::find(arrived, item.widget.data()) != arrived.end()) item.y->setValue(y);
        y += placeOf(*item.widget, width()).height;
        any = true;
    }
    for (auto& item : items_) move(*item.opacity, item.leaving ? 0.0 : 1.0, timing);
    relayout(timing);
}

void AnimatedStack::relayout(const std::optional<Timing>& timing) {
    // Its height is told once every value has its new target: between two of them it is
    // neither the old one nor the new one (an item's own height already new, the stack's not).
    const bool quiet = std::exchange(quiet_, true);
    double y = padding_.top;
    bool any = false;
    for (auto& item : items_) {
        // Leaving items get no new place and add nothing to `y`, so the others close up over them.
        if (item.leaving || !item.widget) continue;
        if (any) y += spacing_;
        move(*item.y, y, timing);
        const double height = placeOf(*item.widget, width()).height;
        move(*item.height, height, timing);
        y += height;
        any = true;
    }
    move(*height_, y + padding_.bottom, timing);
    // Puts back the earlier value rather than false, so a relayout running inside another doesn't
    // end the outer one's silence.
    quiet_ = quiet;
    layoutNow();
}

void AnimatedStack::layoutNow() {
    if (laying_) return; // a child's move tells its parent, which may reach here again
    laying_ = true;
    std::erase_if(items_, [](const Item& item) {
        if (!item.widget) return true;
        if (item.leaving && !item.opacity->isMoving()) {
            item.widget->hide();
            return true;
        }
        return false;
    });
    double shift = 0; // what the moving items above draw beyond their places
    for (auto& item : items_) {
        QWidget& widget = *item.widget;
        const Place place = placeOf(widget, width());
        const QRect rect(static_cast<int>(place.x), static_cast<int>(std::round(item.y->value() + shift)),
                         static_cast<int>(place.width), static_cast<int>(std::ceil(drawnHeight(widget, place.height))));
        // Added after the item's own rectangle is made, so a moving item shifts those below it and
        // not itself: one with `height` at 100 that draws 60 pulls the rest up by 40.
        shift += drift(item);
        if (widget.geometry() != rect) setGeometryNow(widget, rect);
        const double opacity = std::clamp(item.opacity->value(), 0.0, 1.0);
        auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(widget.graphicsEffect());
        // An effect makes Qt draw the widget through an offscreen pixmap, so an opaque item goes
        // without one; setting null also deletes the old effect.
        if (opacity >= 1.0) {
            if (effect) widget.setGraphicsEffect(nullptr);
        } else {
            if (!effect) {
                effect = new QGraphicsOpacityEffect(&widget);
                widget.setGraphicsEffect(effect);
            }
            effect->setOpacity(opacity);
        }
    }
    // Cleared before the height is told, because the listener may resize the stack and need
    // another layout.
    laying_ = false;
    const double height = currentHeight();
    // While quiet, `lastHeight_` stays as it was, so the layout that ends the relayout still sees
    // the difference and tells it.
    if (height != lastHeight_ && !quiet_) {
        lastHeight_ = height;
        updateGeometry();
        if (onHeightChange_) onHeightChange_();
    }
}

void AnimatedStack::setGeometryNow(QWidget& widget, const QRect& rect) {
    const QSize old = widget.size();
    widget.setGeometry(rect);
    if (!widget.testAttribute(Qt::WA_PendingResizeEvent)) return;
    // Without clearing the flag Qt would send the same resize again when the widget is shown.
    widget.setAttribute(Qt::WA_PendingResizeEvent, false);
    QResizeEvent event(widget.size(), old);
    QCoreApplication::sendEvent(&widget, &event);
}

// Landing everything without timing also ends a move that is running.
void AnimatedStack::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only a new width moves the items: the height is set from `currentHeight` each frame.
    if (event->size().width() != event->oldSize().width()) relayout(std::nullopt);
}

} // namespace velkaro
