/*
 * Paints the antenna's light as discs filled with radial gradients. The frame functions turn a
 * centre and radius into a disc's square, the fill functions build the gradient in the same
 * coordinates, and the paint functions hand both to paintDisc. Only the tint colours are kept
 * between calls, so a frame and a fill line up only when given the same centre and radius.
 */
#include "UI/Panel/Robot/RobotAntennaLight.hpp"

#include "UI/Ink.hpp"
#include "UI/Panel/Robot/RobotGlow.hpp"

#include <QPainter>
#include <QPainterPath>

namespace velkaro {
namespace {

QRectF square(QPointF centre, double side) {
    return {centre.x() - side / 2, centre.y() - side / 2, side, side};
}

void paintDisc(QPainter& painter, const QRectF& frame, const QRadialGradient& fill) {
    QPainterPath disc;
    disc.addEllipse(frame);
    // The restore below undoes the render hint, so the caller's painter keeps its own settings.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(disc, fill);
    painter.restore();
}

} // namespace

const QColor& RobotAntennaLight::color(Tint tint) {
    static const QColor blue = QColor::fromRgbF(0.72f, 0.9f, 1.0f);
    static const QColor amber = QColor::fromRgbF(1.0f, 0.72f, 0.2f);
    static const QColor red = QColor::fromRgbF(1.0f, 0.27f, 0.23f);
    switch (tint) {
    case Tint::amber:
        return amber;
    case Tint::red:
        return red;
    case Tint::blue:
        break;
    }
    return blue;
}

QRectF RobotAntennaLight::haloFrame(QPointF centre, double radius) {
    return square(centre, haloSpan * radius);
}

QRadialGradient RobotAntennaLight::haloFill(Tint tint, QPointF centre, double radius) {
    const double outer = haloSpan / 2 * radius; // 2.6 × radius: the frame's edge
    QRadialGradient gradient(centre, outer);
    const QColor& c = color(tint);
    // Stops are fractions of the outer radius: for a radius of 10 that is 26, so they fall at 6/26
    // ≈ 0.23 and 16/26 ≈ 0.62. Qt holds the first stop's colour inside it, which keeps the core
    // even.
    gradient.setColorAt(0.6 * radius / outer, Ink::faded(c, 0.9));
    gradient.setColorAt(1.6 * radius / outer, Ink::faded(c, 0.35));
    gradient.setColorAt(1.0, Ink::faded(c, 0));
    return gradient;
}

QRectF RobotAntennaLight::ballFrame(QPointF centre, double radius) {
    return square(centre, ballSpan * radius);
}

QRadialGradient RobotAntennaLight::ballFill(Tint tint, QPointF centre, double radius) {
    const QRectF frame = ballFrame(centre, radius);
    // For a radius of 10 the square is 20.4 wide and the highlight lies about 2.0 left of and 3.3
    // above the centre. The gradient reaches 12.5 from there, short of the lower right rim some 14
    // away, which therefore keeps the last colour.
    const QPointF highlight(frame.left() + 0.4 * frame.width(), frame.top() + 0.34 * frame.height());
    QRadialGradient gradient(highlight, 1.25 * radius);
    const bool red = tint == Tint::red;
    gradient.setColorAt(0.0,
                        red ? QColor::fromRgbF(1.0f, 0.66f, 0.6f) : QColor::fromRgbF(1.0f, 0.93f, 0.68f));
    gradient.setColorAt(0.5,
                        red ? QColor::fromRgbF(1.0f, 0.27f, 0.23f) : QColor::fromRgbF(1.0f, 0.72f, 0.2f));
    gradient.setColorAt(1.0,
                        red ? QColor::fromRgbF(0.74f, 0.1f, 0.09f) : QColor::fromRgbF(0.92f, 0.56f, 0.08f));
    return gradient;
}

void RobotAntennaLight::paintHalo(QPainter& painter, Tint tint, QPointF centre, double radius) {
    paintDisc(painter, haloFrame(centre, radius), haloFill(tint, centre, radius));
}

void RobotAntennaLight::paintBall(QPainter& painter, Tint tint, QPointF centre, double radius) {
    paintDisc(painter, ballFrame(centre, radius), ballFill(tint, centre, radius));
}

} // namespace velkaro
