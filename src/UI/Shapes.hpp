#pragma once

#include "UI/Panel/Model/SVGPath.hpp"

#include <QPainterPath>
#include <QRectF>

namespace velkaro::Shapes {

// A rounded rectangle with continuous corners: each corner eases out of the straight edge
// over about 1.53 × `radius` instead of meeting a circular arc at a kink. A radius too
// large for the rectangle shrinks until the corners of a side just meet; a radius of 0 or
// less gives the plain rectangle. The path runs clockwise from the top edge.
[[nodiscard]] QPainterPath continuousRoundedRect(const QRectF& rect, double radius);

// A plain path as a painter path with `rule`. After a close, a drawing element that is not
// a move starts its new subpath at the closed subpath's start.
[[nodiscard]] QPainterPath painterPath(const PlainPath& path, Qt::FillRule rule = Qt::WindingFill);

} // namespace velkaro::Shapes
