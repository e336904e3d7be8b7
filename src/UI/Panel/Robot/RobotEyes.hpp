#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QSizeF>
#include <array>

// The mascot's eyes: open (two glowing ovals), shut (two shallow arcs that sag), dead (two
// crosses) and happy (two arches, the body's own eyes), their colours and the glow laid
// round them. Paths cover both eyes and are placed from (0, 0) in a rectangle of `size`;
// the art always passes the square of the figure's side. Main thread only (colours are
// made on first use).
namespace velkaro::RobotEyes {

// sRGB, opaque.
[[nodiscard]] const QColor& light();   // 0.7102, 0.8833, 0.9789: open, shut and happy eyes
[[nodiscard]] const QColor& glow();    // 0.24, 0.5, 1.0: the glow round them
[[nodiscard]] const QColor& red();     // 1.0, 0.36, 0.32: the strokes of dead eyes
[[nodiscard]] const QColor& redGlow(); // 1.0, 0.12, 0.1: the glow round dead eyes

// Where an eye sits, in fractions of the square's side. The two eyes are not mirror images.
struct Placement {
    double centreX;
    double top;
    double height;
    double halfWidth;
};
inline constexpr std::array<Placement, 2> bothEyes{{
    {0.38528, 0.42512, 0.03475, 0.04678}, // left
    {0.61426, 0.425, 0.0353, 0.04685},    // right
}};

// The centre of eye `placement` in a rectangle of `size`.
[[nodiscard]] QPointF centre(const Placement& placement, QSizeF size);

// Two ellipses about the centres with radii 0.034 of the width and 0.041 of the height.
[[nodiscard]] QPainterPath openEyes(QSizeF size);
// Two quadratic arcs 0.9 of an eye's half width to each side of its centre, 0.012 of the
// height below it, sagging with their control point 0.014 of the height lower still.
[[nodiscard]] QPainterPath shutEyes(QSizeF size);
// Two crosses of arms at 45 degrees, reaching 0.031 of the width from each centre in x and
// y alike: a wide rectangle keeps the crosses square.
[[nodiscard]] QPainterPath deadEyes(QSizeF size);
// The shut eyes' arcs turned upwards into arches rising 0.02 of the height.
[[nodiscard]] QPainterPath happyEyes(QSizeF size);

// The line widths of stroked eyes, in fractions of the side: shut and happy, and dead.
inline constexpr double shutLineWidth = 0.022;
inline constexpr double deadLineWidth = 0.024;

// The glow's two shadows, in points for a figure of `side` points: first one at opacity 0.9
// of radius `inner`, then, over the result, one at opacity 0.45 of radius `outer`.
struct GlowRadii {
    double inner;
    double outer;
};
[[nodiscard]] GlowRadii glowRadii(double side);

// `content`, drawn at `pixelsPerPoint`, with the glow of a `side`-point figure in `color`
// (whose own alpha scales both shadows).
[[nodiscard]] QImage withGlow(const QImage& content, const QColor& color, double side, double pixelsPerPoint);

} // namespace velkaro::RobotEyes
