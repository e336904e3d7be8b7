#pragma once

#include "Support/ImageCompare.hpp"

#include <QImage>
#include <QPoint>
#include <QRectF>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace velkaro::testing {

// How far the shape of a control stands out from what surrounds it on `picture` (drawn at its
// device-pixel ratio): the least, over the four sides of `shape` (in logical pixels), of the
// contrast between the device pixel in the middle of the side's outermost line and the one
// `gap` logical pixels outside it. A circle touches its bounding rectangle there too.
inline double shapeContrast(const QImage& picture, const QRectF& shape, double gap = 2) {
    const double ratio = picture.devicePixelRatio();
    const int left = static_cast<int>(std::floor(shape.left() * ratio));
    const int top = static_cast<int>(std::floor(shape.top() * ratio));
    const int right = static_cast<int>(std::ceil(shape.right() * ratio)) - 1;
    const int bottom = static_cast<int>(std::ceil(shape.bottom() * ratio)) - 1;
    const int middleX = (left + right + 1) / 2;
    const int middleY = (top + bottom + 1) / 2;
    const int out = static_cast<int>(std::lround(gap * ratio));
    const std::array<std::pair<QPoint, QPoint>, 4> sides{{{{middleX, top}, {middleX, top - out}},
                                                          {{middleX, bottom}, {middleX, bottom + out}},
                                                          {{left, middleY}, {left - out, middleY}},
                                                          {{right, middleY}, {right + out, middleY}}}};
    double least = 21;
    for (const auto& [edge, outside] : sides)
        least = std::min(least, contrastRatio(picture.pixelColor(edge), picture.pixelColor(outside)));
    return least;
}

} // namespace velkaro::testing
