/*
 * Paints the still art of the mascot, a night tile and a body, in fractions of the square's side.
 * Each of the two entry points wraps the caller's painter in a Canvas, which turns fractions into
 * points and puts the painter's state back when it goes out of scope. The part painters rely on
 * being called from back to front, since later parts cover the seams of earlier ones. The bulb
 * alone takes its place and size from RobotArt.
 */
#include "UI/Panel/Robot/RobotBody.hpp"

#include "UI/Panel/Robot/RobotArt.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <initializer_list>
#include <utility>

namespace velkaro {
namespace {

// Drawing in fractions of the side.
class Canvas {
  public:
    // The painter belongs to the caller: its state is saved here and restored in the destructor,
    // so a part that saves again must restore before the Canvas ends.
    Canvas(QPainter& painter, double side) : p_(painter), s_(side) {
        p_.save();
        p_.setRenderHint(QPainter::Antialiasing);
        p_.setPen(Qt::NoPen);
    }
    ~Canvas() { p_.restore(); }
    // A copy would restore the painter's state a second time.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    [[nodiscard]] QPointF at(double x, double y) const { return {x * s_, y * s_}; }
    [[nodiscard]] double len(double f) const { return f * s_; }
    [[nodiscard]] QRectF box(double left, double top, double right, double bottom) const {
        return {at(left, top), at(right, bottom)};
    }
    [[nodiscard]] QPainterPath rounded(double left, double top, double right, double bottom,
                                       double radius) const {
        QPainterPath path;
        path.addRoundedRect(box(left, top, right, bottom), len(radius), len(radius));
        return path;
    }
    [[nodiscard]] QPainterPath ellipse(double cx, double cy, double rx, double ry) const {
        QPainterPath path;
        path.addEllipse(at(cx, cy), len(rx), len(ry));
        return path;
    }
    // A vertical gradient from `top` to `bottom` through `stops` (position, colour).
    [[nodiscard]] QLinearGradient vertical(double top, double bottom,
                                           std::initializer_list<std::pair<double, QColor>> stops) const {
        // The gradient lies in the same point coordinates as the paths, so it spans a part exactly
        // only when given that part's own edges; past them the end colours go on.
        QLinearGradient g(at(0, top), at(0, bottom));
        for (const auto& [position, color] : stops)
            g.setColorAt(position, color);
        return g;
    }
    [[nodiscard]] QLinearGradient horizontal(double left, double right,
                                             std::initializer_list<std::pair<double, QColor>> stops) const {
        QLinearGradient g(at(left, 0), at(right, 0));
        for (const auto& [position, color] : stops)
            g.setColorAt(position, color);
        return g;
    }

    void fill(const QPainterPath& path, const QBrush& brush) { p_.fillPath(path, brush); }
    void outline(const QPainterPath& path, const QColor& color, double width) {
        p_.strokePath(path, QPen(color, len(width), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    [[nodiscard]] QPainter& painter() { return p_; }

  private:
    QPainter& p_;
    double s_;
};

QColor rgba(int r, int g, int b, double alpha = 1.0) {
    QColor c(r, g, b);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

// The line round the robot's parts.
const QColor& rim() {
    static const QColor c = rgba(0x3E, 0x4A, 0x66, 0.6);
    return c;
}
constexpr double rimWidth = 0.006;

// Light metal, lit from above.
QLinearGradient metal(const Canvas& c, double top, double bottom) {
    return c.vertical(top, bottom, {{0, QColor(0xF6, 0xF8, 0xFC)}, {1, QColor(0xB9, 0xC4, 0xD6)}});
}

void torso(Canvas& c) {
    const QPainterPath neck = c.rounded(0.44, 0.6, 0.56, 0.8, 0.02);
    c.fill(neck, QColor(0x74, 0x82, 0x9E));
    const QPainterPath shoulders = c.rounded(0.17, 0.755, 0.83, 1.2, 0.16);
    c.fill(shoulders, metal(c, 0.755, 1.0));
    c.outline(shoulders, rim(), rimWidth);
}

// The ears span 0.166 to 0.22 and 0.78 to 0.834. The head's shell, from 0.21 to 0.79, is painted
// later and covers the inner 0.01 of each.
void ears(Canvas& c) {
    for (const double left : {0.166, 0.78}) {
        const QPainterPath ear = c.rounded(left, 0.378, left + 0.054, 0.512, 0.022);
        c.fill(ear, c.vertical(0.378, 0.512, {{0, QColor(0xC4, 0xCD, 0xDC)}, {1, QColor(0x84, 0x92, 0xAB)}}));
        c.outline(ear, rim(), rimWidth);
    }
}

void head(Canvas& c) {
    const QPainterPath shell = c.rounded(0.21, 0.255, 0.79, 0.65, 0.14);
    c.fill(shell, metal(c, 0.255, 0.65));
    c.outline(shell, rim(), rimWidth);
    // A sheen on the crown.
    c.fill(c.ellipse(0.4, 0.283, 0.12, 0.016), rgba(0xFF, 0xFF, 0xFF, 0.7));

    const QPainterPath visor = c.rounded(0.265, 0.33, 0.735, 0.585, 0.1);
    c.fill(visor, c.vertical(0.33, 0.585, {{0, QColor(0x24, 0x33, 0x60)}, {1, QColor(0x0B, 0x10, 0x24)}}));
    c.outline(visor, rgba(0x08, 0x0C, 0x1C, 0.9), 0.008);
    QPainter& p = c.painter();
    // The highlight spans 0.215 to 0.385 in height but the visor starts at 0.33, so the clip
    // leaves only the slice on the glass. Without the restore the clip would also cut the parts
    // painted later.
    p.save();
    p.setClipPath(visor);
    c.fill(c.ellipse(0.5, 0.3, 0.3, 0.085), rgba(0xFF, 0xFF, 0xFF, 0.09)); // the glass catches the light
    p.restore();
    for (const double x : {0.335, 0.665})
        c.fill(c.ellipse(x, 0.527, 0.03, 0.013), rgba(0xFF, 0x7A, 0x9A, 0.32));
}

// Painted after the head, as the collar ends at 0.268 and overlaps the shell's top edge at 0.255;
// the collar in turn covers the mast's foot.
void antenna(Canvas& c) {
    c.fill(c.rounded(0.4915, 0.17, 0.5085, 0.25, 0.006), QColor(0x7A, 0x89, 0xA4));
    const QPainterPath collar = c.rounded(0.45, 0.232, 0.55, 0.268, 0.014);
    c.fill(collar, c.vertical(0.232, 0.268, {{0, QColor(0xC9, 0xD1, 0xDF)}, {1, QColor(0x8E, 0x9B, 0xB2)}}));
    c.outline(collar, rim(), rimWidth);

    // The unlit glass bulb under the lights.
    const QPointF centre = c.at(RobotArt::bulbX, RobotArt::bulbY);
    const double r = c.len(RobotArt::lightRadius);
    // The brightest point lies up and to the left of the bulb's centre. The far edge is about 1.46
    // radii from it, beyond the gradient's 1.35, so it takes the last colour.
    QRadialGradient glass(centre - QPointF(0.3 * r, 0.35 * r), 1.35 * r);
    glass.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
    glass.setColorAt(0.45, QColor(0xD9, 0xE6, 0xF5));
    glass.setColorAt(1, QColor(0x8C, 0xA2, 0xC0));
    QPainterPath bulb;
    bulb.addEllipse(centre, r, r);
    c.fill(bulb, glass);
    c.outline(bulb, rim(), 0.005);
}

void mug(Canvas& c) {
    const QColor clay(0xC2, 0x5A, 0x26);
    // The handle, on the right, under the body.
    QPainterPath handle;
    // The ring reaches from 0.64 to 0.74; the body painted over it hides its left part and leaves
    // a loop.
    handle.addEllipse(c.at(0.69, 0.785), c.len(0.05), c.len(0.055));
    c.painter().strokePath(handle, QPen(clay, c.len(0.024)));

    QPainterPath body;
    body.moveTo(c.at(0.405, 0.695));
    body.lineTo(c.at(0.685, 0.695));
    body.lineTo(c.at(0.671, 0.855));
    body.quadTo(c.at(0.668, 0.885), c.at(0.638, 0.885));
    body.lineTo(c.at(0.452, 0.885));
    body.quadTo(c.at(0.422, 0.885), c.at(0.419, 0.855));
    body.closeSubpath();
    c.fill(body, c.horizontal(0.405, 0.685,
                              {{0, QColor(0xF7, 0xA6, 0x5E)}, {0.55, QColor(0xE4, 0x7C, 0x36)}, {1, clay}}));
    QPainter& p = c.painter();
    p.save();
    // The band is a plain rectangle wider than the mug; the clip gives its ends the slant of the
    // tapering sides.
    p.setClipPath(body);
    c.fill(c.rounded(0.3, 0.77, 0.8, 0.795, 0), rgba(0xFF, 0xEB, 0xD2, 0.85)); // a band round the mug
    p.restore();
    c.fill(c.rounded(0.428, 0.72, 0.446, 0.85, 0.009), rgba(0xFF, 0xFF, 0xFF, 0.3));
    c.outline(body, rgba(0x7A, 0x33, 0x10, 0.55), 0.005);

    // The rim and the coffee the steam rises from.
    c.fill(c.ellipse(0.545, 0.695, 0.14, 0.024), QColor(0xF9, 0xBE, 0x85));
    c.fill(c.ellipse(0.545, 0.697, 0.122, 0.016),
           c.vertical(0.681, 0.713, {{0, QColor(0x3A, 0x1E, 0x10)}, {1, QColor(0x6B, 0x3D, 0x22)}}));
}

// Painted after the mug, so that the left hand lies over its side and the right one, from 0.707 to
// 0.797, over the handle.
void hands(Canvas& c) {
    for (const QPointF& at : {QPointF(0.4, 0.818), QPointF(0.752, 0.795)}) {
        const QPainterPath mitt = c.ellipse(at.x(), at.y(), 0.045, 0.042);
        c.fill(mitt, c.vertical(at.y() - 0.042, at.y() + 0.042,
                                {{0, QColor(0xE4, 0xE9, 0xF1)}, {1, QColor(0x93, 0xA0, 0xB8)}}));
        c.outline(mitt, rim(), rimWidth);
    }
}

} // namespace

void RobotBody::paintTile(QPainter& painter, double side) {
    Canvas c(painter, side);
    // The radius of 0.8 takes in the whole square: the furthest corners, at the bottom, are about
    // 0.77 away.
    QRadialGradient night(c.at(0.5, 0.42), c.len(0.8));
    night.setColorAt(0, QColor(0x38, 0x5A, 0xA8));
    night.setColorAt(0.55, QColor(0x1F, 0x35, 0x72));
    night.setColorAt(1, QColor(0x10, 0x19, 0x3A));
    QPainterPath all;
    all.addRect(c.box(0, 0, 1, 1));
    c.fill(all, night);
    // A few faint stars, clear of the letters' paths and the antenna.
    struct Star {
        double x, y, r;
    };
    for (const Star s : {Star{0.13, 0.17, 0.008}, Star{0.23, 0.075, 0.005}, Star{0.09, 0.6, 0.005},
                         Star{0.9, 0.5, 0.006}, Star{0.64, 0.05, 0.004}})
        c.fill(c.ellipse(s.x, s.y, s.r, s.r), rgba(0xFF, 0xFF, 0xFF, 0.35));
}

void RobotBody::paintBody(QPainter& painter, double side) {
    Canvas c(painter, side);
    torso(c);
    ears(c);
    head(c);
    antenna(c);
    mug(c);
    hands(c);
}

} // namespace velkaro
