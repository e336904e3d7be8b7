/*
 * Connects a layer tree to the frame ticker and to the widget's paint cycle. Started animations
 * and visibility changes make the ticker reconsider, frames drop finished animations and request a
 * repaint, and painting renders the tree at the ticker's time.
 */
#include "UI/Panel/MotionView.hpp"

#include <QPainter>

namespace velkaro {

MotionView::MotionView(QWidget* parent, FrameTicker& ticker) : QWidget(parent), ticker_(ticker) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    root_.setHost(this);
    root_.anchorPoint = QPointF(0.0, 0.0);
    ticker_.attach(*this);
}

MotionView::~MotionView() { ticker_.detach(*this); }

double MotionView::scale() const { return devicePixelRatioF(); }

void MotionView::withoutActions(const std::function<void()>& body) {
    body();
    update();
}

bool MotionView::wantsFrames(double /*now*/) const { return isVisible() && root_.hasAnimations(); }

void MotionView::frame(double now) {
    root_.removeFinished(now); // a landed animation leaves its layer at the model value
    update();
}

void MotionView::animationsChanged() {
    update();
    ticker_.reconsider();
}

void MotionView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    // The time comes from the ticker and not from the last frame, so a repaint for another reason
    // also shows the present moment.
    root_.render(painter, ticker_.now());
}

void MotionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // wantsFrames depends on visibility, so its answer may have changed.
    ticker_.reconsider();
}

void MotionView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ticker_.reconsider();
}

void MotionView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    root_.bounds = QSizeF(size());
}

} // namespace velkaro
