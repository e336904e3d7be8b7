#include "UI/Panel/Robot/RobotEyes.hpp"

#include "UI/Ink.hpp"
#include "UI/Panel/Robot/RobotGlow.hpp"

namespace velkaro {
namespace {

// A quadratic arc under or over each eye: from 0.9 of its half width on the left to as far
// on the right, `sag` (a fraction of the height, positive downwards) at the control point.
QPainterPath arcs(QSizeF size, double sag) {
    QPainterPath path;
    for (const auto& eye : RobotEyes::bothEyes) {
        const QPointF c = RobotEyes::centre(eye, size);
        const double y = c.y() + 0.012 * size.height();
        const double a = eye.halfWidth * 0.9 * size.width();
        path.moveTo(c.x() - a, y);
        path.quadTo(QPointF(c.x(), y + sag * size.height()), QPointF(c.x() + a, y));
    }
    return path;
}

} // namespace

const QColor& RobotEyes::light() {
    static const QColor color = QColor::fromRgbF(0.7102f, 0.8833f, 0.9789f);
    return color;
}

const QColor& RobotEyes::glow() {
    static const QColor color = QColor::fromRgbF(0.24f, 0.5f, 1.0f);
    return color;
}

const QColor& RobotEyes::red() {
    static const QColor color = QColor::fromRgbF(1.0f, 0.36f, 0.32f);
    return color;
}

const QColor& RobotEyes::redGlow() {
    static const QColor color = QColor::fromRgbF(1.0f, 0.12f, 0.1f);
    return color;
}

QPointF RobotEyes::centre(const Placement& placement, QSizeF size) {
    return {placement.centreX * size.width(), (placement.top + placement.height / 2) * size.height()};
}

QPainterPath RobotEyes::openEyes(QSizeF size) {
    QPainterPath path;
    const double rx = 0.034 * size.width(), ry = 0.041 * size.height();
    for (const auto& eye : bothEyes) {
        const QPointF c = centre(eye, size);
        path.addEllipse(QRectF(c.x() - rx, c.y() - ry, 2 * rx, 2 * ry));
    }
    return path;
}

QPainterPath RobotEyes::shutEyes(QSizeF size) {
    return arcs(size, /*sag=*/0.014);
}

// An arch whose control point lies 0.04 above its ends rises 0.02 at its middle.
QPainterPath RobotEyes::happyEyes(QSizeF size) {
    return arcs(size, /*sag=*/-0.04);
}

QPainterPath RobotEyes::deadEyes(QSizeF size) {
    QPainterPath path;
    const double d = 0.031 * size.width();
    for (const auto& eye : bothEyes) {
        const QPointF c = centre(eye, size);
        path.moveTo(c.x() - d, c.y() - d);
        path.lineTo(c.x() + d, c.y() + d);
        path.moveTo(c.x() - d, c.y() + d);
        path.lineTo(c.x() + d, c.y() - d);
    }
    return path;
}

RobotEyes::GlowRadii RobotEyes::glowRadii(double side) {
    return {0.012 * side, 0.035 * side};
}

QImage RobotEyes::withGlow(const QImage& content, const QColor& color, double side, double pixelsPerPoint) {
    const GlowRadii radii = glowRadii(side);
    const QImage once =
        RobotGlow::withShadow(content, Ink::faded(color, 0.9), radii.inner * pixelsPerPoint);
    return RobotGlow::withShadow(once, Ink::faded(color, 0.45), radii.outer * pixelsPerPoint);
}

} // namespace velkaro
