#pragma once

#include <QColor>
#include <QImage>

// Blurs and soft shadows for the mascot's art, on images in memory. Radii follow the usual
// convention of soft shadows: a shadow of radius r is a Gaussian of standard deviation r/2,
// so it fades out about 1.5 r beyond the edge it is cast from. Pure functions.
namespace velkaro::RobotGlow {

// The standard deviation of the Gaussian of a blur or shadow of `radius` (in the same unit).
[[nodiscard]] constexpr double sigma(double radius) {
    return radius / 2;
}

// `image` blurred by a Gaussian of `radius` pixels, colour and alpha alike (premultiplied),
// as if it were surrounded by transparency. The size stays the same: what would spread past
// the edges is cut off, so callers leave a margin. A radius of a tenth of a pixel or less (or
// not a number) returns the image as it is; so does a null image. The result is in the
// premultiplied ARGB32 format and keeps the image's device-pixel ratio, as do the shadows.
[[nodiscard]] QImage blurred(const QImage& image, double radius);

// The shadow that `content` casts without offset: its alpha times the alpha of `color`, in
// `color`, blurred by `radius` pixels.
[[nodiscard]] QImage shadow(const QImage& content, const QColor& color, double radius);

// `content` drawn over its shadow (see `shadow`).
[[nodiscard]] QImage withShadow(const QImage& content, const QColor& color, double radius);

} // namespace velkaro::RobotGlow
