#include "UI/Shapes.hpp"

#include <algorithm>

namespace velkaro {
namespace {

// One continuous corner in a frame where the corner sits at the origin, the incoming edge
// runs along −x and the outgoing edge along +y: three cubic curves from (−1.52866 r, 0)
// to (0, 1.52866 r) through points near the circle of radius r.
struct CornerCurve {
    QPointF c1, c2, end;
};
constexpr double extent = 1.52866;
constexpr CornerCurve corner[] = {
    {{-1.08849, 0}, {-0.86840, 0}, {-0.63149, 0.07491}},
    {{-0.37282, 0.16906}, {-0.16906, 0.37282}, {-0.07491, 0.63149}},
    {{0, 0.86840}, {0, 1.08849}, {0, extent}},
};

} // namespace

QPainterPath Shapes::continuousRoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    const QRectF r = rect.normalized();
    const double limit = std::min(r.width(), r.height()) / 2 / extent;
    const double rad = std::min(radius, limit);
    if (!(rad > 0)) {
        path.addRect(r);
        return path;
    }
    // The four corners clockwise: their position and the directions of the local x and y.
    struct Frame {
        QPointF at, x, y;
    };
    const Frame frames[] = {
        {r.topRight(), {1, 0}, {0, 1}},
        {r.bottomRight(), {0, 1}, {-1, 0}},
        {r.bottomLeft(), {-1, 0}, {0, -1}},
        {r.topLeft(), {0, -1}, {1, 0}},
    };
    const auto place = [&](const Frame& f, QPointF p) { return f.at + f.x * (p.x() * rad) + f.y * (p.y() * rad); };
    path.moveTo(place(frames[3], {0, extent}));
    for (const auto& f : frames) {
        path.lineTo(place(f, {-extent, 0}));
        for (const auto& c : corner) path.cubicTo(place(f, c.c1), place(f, c.c2), place(f, c.end));
    }
    path.closeSubpath();
    return path;
}

QPainterPath Shapes::painterPath(const PlainPath& plain, Qt::FillRule rule) {
    QPainterPath path;
    path.setFillRule(rule);
    QPointF subpathStart;
    bool closed = false;
    const auto q = [](const PathPoint& p) { return QPointF(p.x, p.y); };
    for (const auto& element : plain) {
        if (closed && element.kind != PathElement::Kind::move && element.kind != PathElement::Kind::close)
            path.moveTo(subpathStart);
        closed = false;
        switch (element.kind) {
        case PathElement::Kind::move:
            path.moveTo(q(element.points[0]));
            subpathStart = q(element.points[0]);
            break;
        case PathElement::Kind::line:
            path.lineTo(q(element.points[0]));
            break;
        case PathElement::Kind::quadratic:
            path.quadTo(q(element.points[0]), q(element.points[1]));
            break;
        case PathElement::Kind::cubic:
            path.cubicTo(q(element.points[0]), q(element.points[1]), q(element.points[2]));
            break;
        case PathElement::Kind::close:
            path.closeSubpath();
            closed = true;
            break;
        }
    }
    return path;
}

} // namespace velkaro
