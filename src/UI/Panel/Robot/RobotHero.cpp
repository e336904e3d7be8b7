/*
 * Turns poses into looks on the mascot's figure, and a left press and release that both land in
 * the tap target into a rising tap count.
 */
#include "UI/Panel/Robot/RobotHero.hpp"

#include "UI/Accessibility.hpp"
#include "UI/Panel/Robot/RobotUnit.hpp"
#include "UI/Shapes.hpp"

#include <QMouseEvent>

namespace velkaro {
namespace {

constexpr double tapCornerShare = 0.225;

} // namespace

RobotHero::RobotHero(PanelContext& context, double size, QWidget* parent)
    : HeroMascot(parent), context_(context), size_(size) {
    // Set before the figure is made, because the figure is drawn in this unit.
    context_.setRobotUnit(RobotUnit::forSide(size));
    figure_ = new RobotFigure(context_, this);
    setFixedSize(figure_->sizeHint());
    Accessibility::describe(*this, QAccessible::Graphic, /*leaf=*/true);
    Accessibility::setHidden(*this, true);
}

void RobotHero::setPose(const HeroPose& pose) {
    figure_->setLook(RobotLook::of(pose), /*animated=*/posed_ && !context_.reduceMotion());
    posed_ = true;
}

QPainterPath RobotHero::tapTarget() const {
    return Shapes::continuousRoundedRect(QRectF(0, 0, size_, size_), tapCornerShare * size_);
}

void RobotHero::mousePressEvent(QMouseEvent* event) {
    pressedInside_ = event->button() == Qt::LeftButton && tapTarget().contains(event->position());
    if (pressedInside_)
        event->accept();
    else
        event->ignore(); // the hero beneath may have a use for it
}

void RobotHero::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
} // a second tap

void RobotHero::mouseReleaseEvent(QMouseEvent* event) {
    const bool tapped =
        pressedInside_ && event->button() == Qt::LeftButton && tapTarget().contains(event->position());
    // Cleared on every release, so that a later release without its own press inside the target
    // cannot count as a tap.
    pressedInside_ = false;
    if (!tapped) {
        event->ignore();
        return;
    }
    event->accept();
    if (context_.reduceMotion()) return;
    // A running total: each tap makes a new value, and the layers blink when the count differs
    // from the one they last saw.
    figure_->setTaps(++taps_);
}

} // namespace velkaro
