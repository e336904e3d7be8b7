#pragma once

#include <QColor>
#include <QPointF>
#include <QRadialGradient>
#include <QRectF>
#include <array>

class QPainter;

// The light on the mascot's antenna: a soft halo, and for amber and red a ball over the bulb.
// The blue light is a halo alone. Main thread only (colours are made on first use).
namespace velkaro::RobotAntennaLight {

enum class Tint { blue, amber, red };
inline constexpr std::array<Tint, 3> tints{Tint::blue, Tint::amber, Tint::red};

// The tint's light, sRGB and opaque: blue 0.72, 0.9, 1.0; amber 1.0, 0.72, 0.2; red 1.0,
// 0.27, 0.23.
[[nodiscard]] const QColor& color(Tint tint);

// The halo is a disc 5.2 times the light's radius across, the ball one 2.04 times.
inline constexpr double haloSpan = 5.2;
inline constexpr double ballSpan = 2.04;

// The square of the halo of a light of `radius` centred on `centre`.
[[nodiscard]] QRectF haloFrame(QPointF centre, double radius);
// The halo's fill: from the centre out to 0.6 × radius the tint at opacity 0.9, then falling
// through 0.35 at 1.6 × radius to nothing at 2.6 × radius, the frame's edge.
[[nodiscard]] QRadialGradient haloFill(Tint tint, QPointF centre, double radius);

// The square of the ball of a light of `radius` centred on `centre`.
[[nodiscard]] QRectF ballFrame(QPointF centre, double radius);
// The ball's fill: three warm colours (three reds for `red`, whatever else the tint) from a
// highlight at (0.4, 0.34) of the ball's square out to 1.25 × radius, evenly spaced.
[[nodiscard]] QRadialGradient ballFill(Tint tint, QPointF centre, double radius);

// Paints the halo or the ball as a filled, antialiased disc.
void paintHalo(QPainter& painter, Tint tint, QPointF centre, double radius);
void paintBall(QPainter& painter, Tint tint, QPointF centre, double radius);

} // namespace velkaro::RobotAntennaLight
