#pragma once

#include <QImage>
#include <QSizeF>

// Transparent images for the mascot's art, sized in points at a scale.
namespace velkaro::RobotCanvas {

// The whole pixels that cover `points` at `scale`: the product rounded up, where a rounding
// error above a whole number counts as that number (100 points at 2 are 200 pixels).
[[nodiscard]] int pixelsCovering(double points, double scale);

// A transparent premultiplied ARGB32 image covering `size` points at `scale`, with `scale`
// as its device-pixel ratio, so that a painter on it draws in points. Null when a side is
// not positive or the image cannot be made.
[[nodiscard]] QImage make(QSizeF size, double scale);

} // namespace velkaro::RobotCanvas
